// The utility screen's options for check, repair, backup and restore: each
// runs its function on the current catalog with a progress line, shows
// what came of it, and returns a line for the menu's message row.
#pragma once

#include <string>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"

namespace vellora::toolbox {

struct ScreenContext {
  Console& console;
  Keyboard& keyboard;
  const PathResolver& paths;
  int foreground = 7;
  int background = 0;
};

std::string CheckScreen(ScreenContext& s);
std::string RepairScreen(ScreenContext& s);
std::string BackupScreen(ScreenContext& s);
std::string RestoreScreen(ScreenContext& s);

}  // namespace vellora::toolbox
