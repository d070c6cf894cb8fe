// gen_catalog DIR ENTRIES [LEVEL] [MARK_EVERY] [DELETE_EVERY]: writes a generated
// catalog.
#include <cstdlib>
#include <iostream>

#include "catalog_gen.h"

// Fills a plan from positional arguments, passes it to WriteCatalog and prints the count it
// returns; optional arguments left out keep the plan's defaults.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: gen_catalog DIR ENTRIES [LEVEL 1|3|5] [MARK_EVERY] [DELETE_EVERY]\n";
    return 2;
  }
  // No argument sets writeSettings, so it stays true and a run also points QUIRAN.FRC at this
  // catalog.
  vellora::tools::CatalogPlan plan;
  plan.dir = argv[1];
  plan.entries = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  if (argc > 3) plan.level = std::atoi(argv[3]);
  // Pass 0 here to mark no entry when only DELETE_EVERY is wanted.
  if (argc > 4) plan.markEvery = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  if (argc > 5) plan.deleteEvery = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10));
  uint32_t marked = vellora::tools::WriteCatalog(plan);
  std::cout << plan.entries << " entries written, " << marked << " titles hold " << plan.mark
            << "\n";
  return 0;
}
