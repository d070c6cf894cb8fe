// gen_catalog DIR ENTRIES [LEVEL] [MARK_EVERY] [DELETE_EVERY]: writes a generated
// catalog.
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>

#include "catalog_gen.h"

// Turns the command line into a CatalogPlan, checks that the target folder exists and passes the
// plan to WriteCatalog. Exits with 2 for too few arguments, 1 for a bad folder or an exception
// from the write, 0 otherwise.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: gen_catalog DIR ENTRIES [LEVEL 1|3|5] [MARK_EVERY] [DELETE_EVERY]\n";
    return 2;
  }
  vellora::tools::CatalogPlan plan;
  plan.dir = argv[1];
  plan.entries = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  // Arguments go by position, so DELETE_EVERY needs LEVEL and MARK_EVERY before it; a MARK_EVERY
  // of 0 marks no titles.
  if (argc > 3) plan.level = std::atoi(argv[3]);
  if (argc > 4) plan.markEvery = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  if (argc > 5) plan.deleteEvery = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10));
  // Passing ec makes the folder checks return false on an error instead of throwing, since they
  // run outside the try block.
  std::error_code ec;
  if (!std::filesystem::is_directory(plan.dir, ec)) {
    std::cerr << "gen_catalog: " << plan.dir
              << (std::filesystem::exists(plan.dir, ec) ? ": not a folder\n"
                                                        : ": no such folder\n");
    return 1;
  }
  try {
    uint32_t marked = vellora::tools::WriteCatalog(plan);
    std::cout << plan.entries << " entries written, " << marked << " titles hold " << plan.mark
              << "\n";
  } catch (const std::exception& e) {
    // A write that fails (a full disk, a folder not writable) says why.
    std::cerr << "gen_catalog: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
