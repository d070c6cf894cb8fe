// Index file names and the opening and closing of the catalog's indexes.
#include "shell/catalog_indexes.h"

#include "shell/session.h"

namespace vellora {

// Derives the three index file names from the catalog's file name and manages the session's index
// handles. OpenCatalogIndexes zeroes the handles before it asks for the names; a name holding a
// digit from 1 to 9 gives none, and the caller then gets false. StartupPass answers that false by
// going to the catalog-name prompt, before it opens the catalog's record files.
std::optional<std::array<std::string, 3>> IndexFileNames(const std::string& n) {
  bool drive = false;
  std::string stem;
  for (size_t i = 0; i < n.size() && i < 14; ++i) {
    char c = n[i];
    if (c == '.') break;
    if (c == ':') drive = true;
    if (c >= '1' && c <= '9') return std::nullopt;
    if (c == ' ') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    stem += c;
  }
  // A drive prefix such as "B:" takes two of the ten places, so eight are left for the name itself
  // either way.
  size_t width = drive ? 10 : 8;
  if (stem.size() > width) stem.resize(width);
  // Short names are padded so that the number has a fixed place: MUSIC becomes MUSICXXX, and the
  // first index file is MUSICX01.NDX.
  stem.resize(width, 'X');
  std::array<std::string, 3> names;
  const char* digits[3] = {"01", "02", "03"};
  for (int i = 0; i < 3; ++i) {
    names[i] = stem;
    names[i].replace(width - 2, 2, digits[i]);
    names[i] += ".NDX";
  }
  return names;
}

void CloseCatalogIndexes(Session& s) {
  s.index.catalogNumberIndex = 0;
  s.index.titleIndex = 0;
  s.index.artistIndex = 0;
}

bool OpenCatalogIndexes(Session& s) {
  CloseCatalogIndexes(s);
  auto names = IndexFileNames(s.shell.names.catalogFileName);
  Console& c = s.console;
  if (!names) {
    c.Cls();
    c.PrintAt(5, 1, "You are using filename: " + s.shell.names.catalogFileName, End::NewLine);
    c.Print("", End::NewLine);
    c.Print("Numbers may not be used in a filename.", End::NewLine);
    c.Print("", End::NewLine);
    c.Print("Push any key for menu... ");
    s.keyboard.WaitChar();
    return false;
  }
  // Until the index kit is linked in, every index counts as missing.
  c.PrintAt(25, 1, " THE INDEX IS OFF... ");
  // Only the running state changes here; indexingSetting keeps the stored choice, which
  // StartupPass copied before this call.
  s.shell.indexingOn = false;
  return true;
}

}  // namespace vellora

namespace vellora {

void RemoveEntryKeys(Session& s, uint32_t) {
  if (!s.shell.indexingOn) return;
}

void AddEntryKeys(Session& s, uint32_t, const std::string&, const std::string&,
                  const std::string&) {
  if (!s.shell.indexingOn) return;
}

void RestoreSearchPosition(Session&) {}

}  // namespace vellora
