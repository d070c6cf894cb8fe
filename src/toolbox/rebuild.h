// The rebuild of a catalog's indexes as both faces of the utilities program
// report it.
#pragma once

#include <string>

#include "storage/index_rebuild.h"

namespace vellora::toolbox {

// "INDEXES REBUILT FROM N ENTRIES.", or the code and index of a failure.
std::string RebuildMessage(const storage::RebuildResult& r);

}  // namespace vellora::toolbox
