// The catalogs of the catalog directory and the choice of the want list.
#include "toolbox/catalogs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "storage/codec.h"
#include "storage/durable.h"
#include "storage/layout.h"
#include "toolbox/import.h"
#include "toolbox/toolbox.h"

namespace vellora::toolbox {

namespace {

constexpr std::string_view kDataExtension = ".DAT";
constexpr size_t kMaxStem = 8;

// A catalog's name as the prompt takes it: 1 to 8 characters, none of them
// a blank, ".", "/", ":" or a control code.
bool StemAllowed(std::string_view stem) {
  if (stem.empty() || stem.size() > kMaxStem) return false;
  for (char ch : stem) {
    // Plain char may be signed, and a byte above 127 would then be negative and fail the test for
    // blanks. As unsigned, such bytes are accepted in a name.
    const unsigned char u = static_cast<unsigned char>(ch);
    if (u <= 32 || u == 127 || ch == '.' || ch == '/' || ch == ':') return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> CatalogsInDirectory(const PathResolver& paths) {
  std::vector<std::string> out;
  DIR* d = ::opendir(paths.base().c_str());
  if (!d) throw CatalogProblem(paths.base() + ": " + std::strerror(errno));
  while (const dirent* e = ::readdir(d)) {
    const std::string name = storage::UpperName(e->d_name);
    // The length test also refuses a file called just ".DAT", and it keeps the subtractions below
    // from wrapping round.
    if (name.size() <= kDataExtension.size() ||
        name.compare(name.size() - kDataExtension.size(), kDataExtension.size(), kDataExtension) !=
            0)
      continue;
    if (!StemAllowed(std::string_view(name).substr(0, name.size() - kDataExtension.size())))
      continue;
    struct stat st;
    // The file is looked up by its name as stored on disk, since the upper-case form may not exist
    // there. A link to a regular file counts, and an entry that cannot be examined is skipped.
    if (::stat((paths.base() + "/" + e->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    out.push_back(name);
  }
  ::closedir(d);
  // Sorting must come first, because unique drops only equal neighbours.
  std::sort(out.begin(), out.end());
  // jazz.dat and JAZZ.DAT are one catalog to the programs.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<std::string> CatalogFileNameOf(std::string_view typed) {
  std::string name = storage::UpperName(typed);
  std::string drive;
  // The drive comes off before the name is checked, because StemAllowed refuses ":". "A:" alone
  // leaves an empty name and gives nothing.
  if (name.size() >= 2 && name[1] == ':') {
    if (name[0] < 'A' || name[0] > 'Z') return std::nullopt;
    drive = name.substr(0, 2);
    name = name.substr(2);
  }
  // One extension is removed at most: "JAZZ.DAT.DAT" becomes "JAZZ.DAT", which is then refused for
  // its ".".
  if (name.size() > kDataExtension.size() &&
      name.compare(name.size() - kDataExtension.size(), kDataExtension.size(), kDataExtension) == 0)
    name.resize(name.size() - kDataExtension.size());
  if (!StemAllowed(name)) return std::nullopt;
  return drive + name + std::string(kDataExtension);
}

std::string CatalogNameOf(const std::string& catalogFileName) {
  return storage::DeriveFileNames(catalogFileName).catalogName;
}

// The drive takes part in the comparison, so "A:JAZZ.DAT" and "JAZZ.DAT" count as different.
bool SameCatalog(std::string_view a, std::string_view b) {
  return storage::UpperName(a) == storage::UpperName(b);
}

std::string WantListChoiceFileName() {
  const std::string_view settings = storage::kSettingsFileName;
  return std::string(settings.substr(0, settings.find('.'))) + ".WNT";
}

std::string WantListFileName(const PathResolver& paths) {
  const std::string path = paths.Resolve(WantListChoiceFileName());
  std::string text;
  try {
    text = ReadWholeFile(path);
  } catch (const CatalogProblem&) {
    // An unreadable choice is no choice: the default holds, and choosing
    // again writes the file anew.
    return std::string(kDefaultWantList);
  }
  // The line end that ChooseWantList writes must go, or the name would be refused. A second line
  // of text leaves a control code inside, so the default is used.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  std::optional<std::string> name = CatalogFileNameOf(text);
  return name ? *name : std::string(kDefaultWantList);
}

void ChooseWantList(const PathResolver& paths, const std::string& catalogFileName) {
  const std::string path = paths.Resolve(WantListChoiceFileName());
  OutputFile out(path, OpenCurrentCatalog(paths));
  out.Write(catalogFileName + "\n");
  out.Commit();
  // The rename survives a crash only once the directory is synced. When this raises, the new
  // choice is already in place.
  if (!storage::SyncDirectoryOf(path)) throw CatalogProblem(path + ": " + std::strerror(errno));
}

}  // namespace vellora::toolbox
