// The index functions of the command line.
#include "utility/cli/index_commands.h"

#include <chrono>
#include <iostream>

#include "platform/error.h"
#include "storage/index_set.h"
#include "toolbox/rebuild.h"
#include "utility/cli/catalog_command.h"

namespace vellora::toolbox {

int RunIndexCommands(const PathResolver& paths, bool rebuild, int index) {
  // A catalog whose data file is not there gets nothing written by a
  // rebuild, not even a settings file: without one the catalog is the
  // default.
  auto noIndexFiles = [](const std::string& catalogFileName) {
    return "the index files of " + catalogFileName + " do not exist; run --rebuild first";
  };
  CatalogAccess access{.needsDataFile = rebuild};
  // A name that cannot give index names (digits at its end) is refused
  // before anything, the lock file included, is made: it can have no
  // index files to rebuild or to switch on.
  access.refuseFirst = [&](const Catalog& c) -> std::string {
    const std::string& name = c.names().catalogFileName;
    if (storage::IndexFileNames(name)) return {};
    if (rebuild) return PlatformError(err::kBadFileName, name + ": digits in the name").what();
    if (index == 1) return noIndexFiles(name);
    return {};
  };
  return RunOnCatalog(paths, access, [&](const Catalog&) {
    Files files(paths);
    storage::CatalogSettings cat = storage::ReadCatalogSettings(files);
    // What a stopped program left (a switch of the index files, the key
    // journal) is finished before anything else; a rebuild replaces both.
    if (int16_t r = storage::RecoverCatalog(paths, cat.names); r != 0 && !rebuild)
      Message("unfinished key changes could not be applied to the indexes (code " +
              std::to_string(r) + "); rebuild them with --rebuild");
    if (rebuild) {
      auto start = std::chrono::steady_clock::now();
      // Records read of the total, on standard error when it is a terminal.
      storage::RebuildResult r = storage::RebuildIndexes(paths, cat.names, TerminalProgress());
      double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::cout << RebuildMessage(r) << " (" << DurationText(secs) << ")\n";
      if (r.result != 0) return 1;
    }
    if (index == 1 && !storage::IndexFilesExist(paths, cat.names)) {
      Message(noIndexFiles(cat.names.catalogFileName));
      return 1;
    }
    if (index >= 0) {
      storage::WriteIndexingFlag(files, index == 1);
      std::cout << "INDEX FEATURE " << (index == 1 ? "ON" : "OFF") << "\n";
    }
    return 0;
  });
}

}  // namespace vellora::toolbox
