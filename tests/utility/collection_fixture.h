// A catalog directory holding several catalogs, for the lookup, the want
// list, moves and loans.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/catalog_seed.h"
#include "harness/processes.h"
#include "storage/layout.h"
#include "toolbox/toolbox.h"

namespace vellora::test {

struct Collection {
  TempDir dir{"vellora-collection"};
  PathResolver paths{dir.path.string()};

  // Writes a catalog; `current` also writes the settings file naming it
  // (with the index feature on when `indexing`).
  void Add(const std::string& file, int level, std::vector<EntrySeed> entries,
           KeyRule keys = KeyRule::None, bool current = false, bool indexing = false) {
    CatalogSeed c;
    c.catalogFile = file;
    c.level = level;
    c.entries = std::move(entries);
    c.keys = keys;
    if (current) c.settings = SettingsSeed{.catalogFileName = file, .indexingFlag = indexing};
    c.WriteTo(dir.path);
  }
  toolbox::Catalog Open(const std::string& file) const {
    return toolbox::OpenNamedCatalog(paths, file);
  }
  std::filesystem::path operator/(const std::string& name) const { return dir.path / name; }
  std::string Text(const std::string& name) const {
    std::vector<uint8_t> b = ReadBytes(dir.path / name);
    return std::string(b.begin(), b.end());
  }
  ToolResult Run(std::vector<std::string> args, bool withErrors = true) const {
    args.insert(args.begin(), {VELLORA_BUILD_DIR "/utility", "--dir", dir.path.string()});
    return RunTool(args, withErrors);
  }
};

}  // namespace vellora::test
