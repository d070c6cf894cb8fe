// The shell's one state record: colours, display mode, indexing, the
// catalog's file names, level, counters and field labels.
#pragma once

#include <array>
#include <string>

#include "storage/catalog_files.h"
#include "storage/layout.h"

namespace vellora {

// Indexes into ShellState::fieldLabels, in the order of the control file.
namespace label {
constexpr int kNote = 0, kWriter = 1, kProducer = 2, kOther = 3, kType = 4, kHighestChart = 5,
              kYearEndChart = 6, kLabel = 7, kMfgrCatalogNumber = 8, kPressingNumber = 9,
              kLocation = 10;
constexpr int kCount = 11;
}  // namespace label

inline const std::array<std::string, label::kCount>& DefaultFieldLabels() {
  static const std::array<std::string, label::kCount> labels = {
      "NOTE",           "WRITER", "PRODUCER",        "OTHER",      "TYPE",    "HIGHEST CHART",
      "YEAR END CHART", "LABEL",  "MFGR. CATALOG #", "PRESSING #", "LOCATION"};
  return labels;
}

struct ShellState {
  bool singlePageMode = false;
  char leftBracket = 17;
  char rightBracket = 16;
  int foreground = 7;
  int background = 0;
  int bracketColour = 7;
  bool indexingOn = false;
  bool indexingSetting = false;
  storage::CatalogNames names{"MUSIC.DAT", "MUSIC.DA2", "MUSIC.DA3", "MUSIC.FRC", "MUSIC"};
  double entryCount = 0;
  double currentEntry = 1;
  int levelCode = 0;
  std::string levelName = "COLLECTOR";
  double newestEntry = 1;
  std::array<std::string, label::kCount> fieldLabels = DefaultFieldLabels();

  bool advancedLevel() const { return storage::AdvancedLevel(levelCode); }
  bool professionalLevel() const { return storage::ProfessionalLevel(levelCode); }
};

}  // namespace vellora
