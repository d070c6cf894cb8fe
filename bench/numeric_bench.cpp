// The numeric value of every stored field of a generated PROFESSIONAL
// catalog (1,000,000 entries by default), by the direct parse the program
// uses and by the strtod reading it replaced: every value must be the same
// double, and on the fields the value and chart criteria test the direct
// parse should take at most a fifth of the time.
//
// usage: numeric_bench [ENTRIES] [DIR]   (DIR default /tmp/vellora-numeric-bench,
//        made by the generator and removed at the end; about 370 MB at 1M)
// Exits 1 when a value differs or the target is missed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "catalog_gen.h"
#include "session/entry_load.h"
#include "session/fields.h"
#include "session/numeric_reference.h"

namespace {

namespace fs = std::filesystem;
namespace storage = vellora::storage;
using Clock = std::chrono::steady_clock;

std::vector<char> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t entries =
      argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
  const fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::path("/tmp/vellora-numeric-bench");
  fs::remove_all(dir);
  fs::create_directories(dir);
  vellora::tools::CatalogPlan plan;
  plan.dir = dir.string();
  plan.entries = entries;
  plan.level = 5;
  plan.markEvery = 100;
  plan.deleteEvery = 53;
  plan.writeSettings = false;
  vellora::tools::WriteCatalog(plan);

  struct FileOfPage {
    vellora::RecordFile file;
    const char* suffix;
    size_t length;
    std::vector<char> bytes;
  };
  FileOfPage files[] = {
      {vellora::RecordFile::Catalog, ".DAT", storage::catalog::kRecordLength, {}},
      {vellora::RecordFile::Advanced, ".DA2", storage::advanced::kRecordLength, {}},
      {vellora::RecordFile::Professional, ".DA3", storage::professional::kRecordLength, {}},
  };
  // Every stored field as a text, in record order, and those of the fields
  // compared as numbers.
  std::vector<std::string_view> texts, numeric;
  for (FileOfPage& f : files) {
    f.bytes = ReadAll(dir / (plan.name + f.suffix));
    const size_t records = f.bytes.size() / f.length;
    for (size_t r = 0; r < records; ++r)
      for (const vellora::FieldDef& d : vellora::AllFields())
        if (d.file == f.file) {
          texts.emplace_back(f.bytes.data() + r * f.length + d.record.offset,
                             static_cast<size_t>(d.record.width));
          if (d.test != vellora::Test::Contains) numeric.push_back(texts.back());
        }
  }

  // The numeric fields side by side, so that the times are of parsing
  // rather than of fetching records from memory.
  std::string packed;
  for (std::string_view t : numeric) packed += t;
  for (size_t i = 0, at = 0; i < numeric.size(); at += numeric[i].size(), ++i)
    numeric[i] = std::string_view(packed).substr(at, numeric[i].size());

  size_t differing = 0;
  for (std::string_view t : texts) {
    if (!vellora::test::SameDouble(vellora::NumericValue(t),
                                   vellora::test::NumericValueByStrtod(t))) {
      if (differing++ < 5) std::fprintf(stderr, "differs: \"%.*s\"\n", int(t.size()), t.data());
    }
  }
  // Best of several passes of each, the sums kept so no pass is left out.
  auto best = [&](double (*value)(std::string_view), double& sum) {
    double fastest = 1e9;
    for (int run = 0; run < 5; ++run) {
      sum = 0;
      const auto t0 = Clock::now();
      for (std::string_view t : numeric) sum += value(t);
      fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return fastest;
  };
  double fastSum = 0, refSum = 0;
  const double fast = best(vellora::NumericValue, fastSum);
  const double ref = best(vellora::test::NumericValueByStrtod, refSum);
  fs::remove_all(dir);

  const double ratio = fast / ref;
  std::printf("fields: %zu of %u entries, %zu differing (target 0)\n", texts.size(), entries,
              differing);
  std::printf("numeric fields: %zu; direct parse %.4f s, strtod %.4f s (sums %.2f and %.2f)\n",
              numeric.size(), fast, ref, fastSum, refSum);
  std::printf("direct / strtod: %.2f (target <= 0.2 %s)\n", ratio, ratio <= 0.2 ? "ok" : "MISSED");
  return differing == 0 && ratio <= 0.2 ? 0 : 1;
}
