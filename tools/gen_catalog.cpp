// gen_catalog DIR ENTRIES [LEVEL] [MARK_EVERY]: writes a generated catalog.
#include <cstdlib>
#include <iostream>

#include "catalog_gen.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: gen_catalog DIR ENTRIES [LEVEL 1|3|5] [MARK_EVERY]\n";
    return 2;
  }
  vellora::tools::CatalogSpec spec;
  spec.dir = argv[1];
  spec.entries = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  if (argc > 3) spec.level = std::atoi(argv[3]);
  if (argc > 4) spec.markEvery = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  uint32_t marked = vellora::tools::WriteCatalog(spec);
  std::cout << spec.entries << " entries written, " << marked << " titles hold " << spec.mark
            << "\n";
  return 0;
}
