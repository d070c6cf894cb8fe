// The rebuild's report line.
#include "toolbox/rebuild.h"

namespace vellora::toolbox {

// Turns the outcome of an index rebuild into one line of text, where a failing index held from 0
// is shown counted from 1.
std::string RebuildMessage(const storage::RebuildResult& r) {
  if (r.result != 0)
    return "INDEX REBUILD FAILED, CODE " + std::to_string(r.result) + " (INDEX " +
           std::to_string(r.failedIndex + 1) + ")";
  return "INDEXES REBUILT FROM " + std::to_string(r.entries) + " ENTRIES.";
}

}  // namespace vellora::toolbox
