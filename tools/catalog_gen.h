// Writes catalogs of many entries with varied, realistic texts and values,
// for tests and benchmarks, through the program's own record layouts.
#pragma once

#include <cstdint>
#include <string>

namespace vellora::tools {

struct CatalogPlan {
  std::string dir;             // catalog directory
  std::string name = "MUSIC";  // catalog name; files NAME.DAT etc.
  uint32_t entries = 1000;
  int level = 1;  // 1, 3 or 5
  uint32_t seed = 1;
  // Every entry whose number is a multiple of `markEvery` (0: none) gets
  // `mark` in its title, so a search for it has a known number of matches.
  uint32_t markEvery = 0;
  std::string mark = "MOONGLOW";
  // Every entry whose number is a multiple of `deleteEvery` has status 9.
  uint32_t deleteEvery = 0;
  bool writeSettings = true;  // also point QUIRAN.FRC at this catalog
};

// Writes the data files, the control file (level, count, newest entry) and
// the creation chain. Returns the number of entries whose title holds
// `mark`.
uint32_t WriteCatalog(const CatalogPlan& plan);

}  // namespace vellora::tools
