// The utilities program's functions: each is a plain function over an open
// catalog that returns a report, called by both the command line and the
// screen of the utilities program, and by tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "storage/index_rebuild.h"

namespace vellora::toolbox {

// The catalog the settings file names, as the toolbox functions work on it.
struct Catalog {
  const PathResolver* paths = nullptr;
  storage::CatalogSettings settings;
  bool settingsFileExists = false;

  const storage::CatalogNames& names() const { return settings.names; }
  // The path of a name as the programs resolve it (drive letters included).
  std::string Path(std::string_view name) const { return paths->Resolve(name); }
};

// Reads the settings file in the resolver's directory without creating it:
// a missing settings file stands for the default catalog, as it does for a
// first start of the catalog program. Raises PlatformError when the
// settings cannot be read or the catalog's drive is not ready.
Catalog OpenCurrentCatalog(const PathResolver& paths);

// Called now and then during long work with the amount done and the total
// (records or bytes, as the function says).
using Progress = std::function<void(uint64_t done, uint64_t total)>;

// A text from a file made safe to show: bytes below 32 and 127 become '.'.
// The bytes stay code page 437; the command line converts them to UTF-8.
std::string Printable(std::string_view text);

}  // namespace vellora::toolbox
