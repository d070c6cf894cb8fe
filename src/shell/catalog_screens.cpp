// Choosing the catalog and its level; both end in a full restart that opens
// (or creates) what the new choice calls for.
#include "shell/catalog_screens.h"

#include "session/session.h"
#include "storage/layout.h"
#include "storage/records.h"

namespace vellora {

// Lets the user pick another catalog file name or another level. Neither screen changes the
// shell's state itself: each writes its choice to disk and returns RestartShell, and the start-up
// pass then reads it back, derives the file names and opens the files. The name prompt repeats
// until it gets a name it can store or a cancel, while the level screen takes a single key.
bool ValidCatalogName(const std::string& a) {
  // A drive prefix such as "B:" adds two characters to the eight of the name, so "B:RECORDS", nine
  // long, passes while "MYRECORDS" does not.
  size_t limit = a.size() >= 2 && a[1] == ':' ? 10 : 8;
  if (a.size() > limit) return false;
  for (char c : a) {
    if (c == '.' || (c >= '1' && c <= '9')) return false;
    // No file name may hold a control character.
    if (static_cast<unsigned char>(c) < 32 || c == 127) return false;
  }
  return true;
}

// The texts begin with a blank because LevelScreen joins them directly to "Current version is:".
const char* LevelScreenText(int levelCode) {
  switch (storage::level::NameOf(levelCode)) {
    case storage::level::Name::Collector: return " COLLECTOR";
    case storage::level::Name::Advanced: return " ADVANCED COLLECTOR";
    case storage::level::Name::Professional: return " PROFESSIONAL COLLECTOR";
    case storage::level::Name::NotSet: break;
  }
  return " THERE IS AN ERROR - SELECT A VERSION.";
}

namespace {

Next CatalogNamePrompt(Session& s, int) {
  Console& c = s.console;
  c.Cls();
  for (;;) {
    c.Print("Current Filename: " + s.shell.names.catalogName, End::NewLine);
    c.Print("", End::NewLine);
    c.Print("Enter drive and file name to use: ");
    std::string answer = s.keyboard.ReadLine();
    // F10 gives Esc and Enter: after typed text too the answer is a cancel.
    if (answer.find('\x1B') != std::string::npos) return {Entry::ShowMainMenu};
    if (answer.empty() || answer == "\r") answer = "MUSIC";
    answer = storage::UpperName(answer);
    c.Print("", End::NewLine);
    c.Print("SAVING NEW NAME... ");
    // The length is tested on its own first, so the LENGTH and VERIFY progress text appears just
    // for names short enough; ValidCatalogName then checks the characters too.
    bool valid = answer.size() <= (answer.size() >= 2 && answer[1] == ':' ? 10u : 8u);
    if (valid) {
      c.Print("LENGTH ");
      c.PrintNumber(static_cast<double>(answer.size()));
      c.Print(" VERIFY " + answer + "  ");
      valid = ValidCatalogName(answer);
    }
    if (valid) {
      storage::OpenSettingsFile(s.files);
      // The name shares its record with the screen colours, so the record is read, one field
      // changed and the whole encoded back; writing a fresh record would lose the colours.
      auto rec = s.files.Get(storage::kSharedHandle, storage::settings::kColoursRecord);
      storage::ColoursRecord stored = storage::ColoursRecord::Decode(rec);
      stored.catalogFileName = answer + ".DAT";
      stored.EncodeInto(rec);
      s.files.Put(storage::kSharedHandle, storage::settings::kColoursRecord);
      return {Entry::RestartShell};
    }
    c.Print("", End::NewLine);
    c.Print("INVALID FILENAME. ENTER ANOTHER FILENAME.", End::NewLine);
    c.Print("", End::NewLine);
  }
}

Next LevelScreen(Session& s, int) {
  Console& c = s.console;
  const ShellState& sh = s.shell;
  c.Cls();
  c.PrintAt(1, 1, std::string(1, sh.leftBracket) + " SELECT VERSION " + sh.rightBracket,
            End::NewLine);
  c.PrintAt(5, 1, std::string("Current version is:") + LevelScreenText(sh.levelCode), End::NewLine);
  for (const char* line : {"", "F1 - Collector", "", "F3 - Advanced", "", "F5 - Professional"})
    c.Print(line, End::NewLine);
  c.PrintAt(15, 1, "Select One: ", End::NewLine);
  c.Locate(15, 13);
  KeyCode k = s.keyboard.WaitKeyCode();
  int code = 0;
  if (!IsExtended(k)) {
    int ch = FirstCode(k);
    if (ch == key::kF1) code = storage::level::kCollectorCode;
    if (ch == key::kF3) code = storage::level::kAdvancedCode;
    if (ch == key::kF5) code = storage::level::kProfessionalCode;
  }
  // Zero means that no level was chosen. Any other key, Esc included, stores nothing and goes back
  // to the menu through step 6 of the start-up pass.
  if (code == 0) return {Entry::ReloadSettings};
  c.Print(" VERSION SELECTED", End::NewLine);
  s.keyboard.DiscardOne();
  // The code goes to the files of the current catalog, whose names must still be those in the
  // shell state; the restart loads it into levelCode.
  storage::StoreLevelCode(s.files, sh.names, code);
  return {Entry::RestartShell};
}

}  // namespace

void RegisterCatalogScreenEntries(HandlerTable& t) {
  Register(t, Entry::CatalogNamePrompt, CatalogNamePrompt);
  Register(t, Entry::LevelScreen, LevelScreen);
}

}  // namespace vellora
