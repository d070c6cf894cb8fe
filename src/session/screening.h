// How the start-up pass screens what the settings and control files hold
// before the screens use it: the stored colours and the level's name. The
// catalog program and the utilities program show them alike.
#pragma once

#include <string>

namespace vellora {

struct StoredColours {
  int foreground, background, bracketColour;
};
StoredColours ScreenColours(int storedForeground, int storedBackground);
std::string LevelNameFor(int levelCode);

}  // namespace vellora
