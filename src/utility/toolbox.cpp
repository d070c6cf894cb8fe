// Shared pieces of the utilities program's functions.
#include "utility/toolbox.h"

#include <sys/stat.h>

#include "storage/layout.h"

namespace vellora::toolbox {

Catalog OpenCurrentCatalog(const PathResolver& paths) {
  Catalog c;
  c.paths = &paths;
  struct stat st;
  c.settingsFileExists =
      ::stat(paths.Resolve(storage::kSettingsFileName).c_str(), &st) == 0;
  if (c.settingsFileExists) {
    Files files(paths);
    c.settings = storage::ReadCatalogSettings(files);
  } else {
    c.settings.names = storage::DeriveFileNames(std::string(storage::kDefaultCatalogFileName));
  }
  // Resolving the data file's name now reports a drive that is not ready
  // before any work starts.
  c.Path(c.settings.names.catalogFileName);
  return c;
}

std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    // Where char is signed, bytes from 128 up are negative and would pass as below 32, turning
    // accented letters into dots.
    unsigned char u = static_cast<unsigned char>(ch);
    if (u < 32 || u == 127) ch = '.';
  }
  return out;
}

}  // namespace vellora::toolbox
