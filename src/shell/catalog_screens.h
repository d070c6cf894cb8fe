// The catalog-name prompt and the level screen.
#pragma once

#include <string>

#include "session/flow.h"

namespace vellora {

// Whether a typed catalog name may be stored: at most 8 characters, or 10
// when the second is ":"; no "." and no digit 1-9 anywhere.
bool ValidCatalogName(const std::string& answer);
// The text shown for a level code on the level screen.
const char* LevelScreenText(int levelCode);

void RegisterCatalogScreenEntries(HandlerTable& table);

}  // namespace vellora
