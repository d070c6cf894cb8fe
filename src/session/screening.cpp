// The screening rules of stored colours and level codes.
#include "session/screening.h"

#include "storage/layout.h"

namespace vellora {

StoredColours ScreenColours(int fg, int bg) {
  // Negative values are screened like the other out-of-range ones.
  if (bg == fg || fg <= 0 || fg > 30) fg = 7;
  if (bg > 30 || bg < 0) bg = 0;
  return {fg, bg, fg == 15 ? 14 : fg};
}

std::string LevelNameFor(int levelCode) {
  switch (storage::level::NameOf(levelCode)) {
    case storage::level::Name::Collector: return "COLLECTOR";
    case storage::level::Name::Advanced: return "ADVANCED";
    case storage::level::Name::Professional: return "PROFESSIONAL";
    case storage::level::Name::NotSet: break;
  }
  return "NOT SET";
}

}  // namespace vellora
