// The label functions of the command line: --label NAME=TEXT (TEXT empty:
// the standard label), --labels to list them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace vellora::toolbox {

struct LabelCommands {
  bool list = false;
  std::vector<std::pair<int, std::optional<std::string>>> set;  // in the order given
  bool given() const { return list || !set.empty(); }
};

// Takes the value of one --label: false, saying why, for a value that is
// not NAME=TEXT, a name no label has, or a text code page 437 cannot hold.
bool TakeLabelValue(const std::string& value, LabelCommands& c, std::string& error);

// Sets the labels given, then lists them when asked; the exit status: 0
// done, 1 when the catalog is missing or a file could not be written.
int RunLabelCommands(const LabelCommands& c, const PathResolver& paths);

}  // namespace vellora::toolbox
