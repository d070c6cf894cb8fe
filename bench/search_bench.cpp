// A DISK-mode search with one title criterion over a generated catalog of
// 1,000,000 COLLECTOR entries, 1% of which match, driven through the
// headless harness from a key script; its time is reported as a ratio to
// `grep -c` over the same data file in the same run, with the peak memory.
//
// usage: search_bench [ENTRIES] (default 1000000)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "catalog_gen.h"
#include "harness/harness.h"

using Clock = std::chrono::steady_clock;

// Runs of each side; the best of them is compared, as this machine's speed
// wanders from one moment to the next.
constexpr int kRuns = 7;

namespace {

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double TimeGrep(const std::string& file, const std::string& word, std::string& out) {
  std::string cmd = "grep -c -a " + word + " '" + file + "'";
  auto t0 = Clock::now();
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[64] = {0};
  if (p && std::fgets(buf, sizeof buf, p)) out = buf;
  if (p) ::pclose(p);
  return Seconds(t0, Clock::now());
}

long PeakKb() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t entries = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "vellora-search-bench";
  // BENCH_KEEP=1 keeps the generated catalog between runs (for profiling).
  const bool keep = std::getenv("BENCH_KEEP") != nullptr;
  if (!keep) std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  vellora::tools::CatalogPlan plan;
  plan.dir = dir.string();
  plan.entries = entries;
  plan.level = 1;
  plan.markEvery = 100;
  auto g0 = Clock::now();
  const bool reuse = keep && std::filesystem::exists(dir / "MUSIC.DAT") &&
                     std::filesystem::file_size(dir / "MUSIC.DAT") == uint64_t{entries} * 144;
  uint32_t marked = reuse ? entries / plan.markEvery : vellora::tools::WriteCatalog(plan);
  std::cout << "catalog: " << entries << " entries, " << marked << " titles hold " << plan.mark
            << " (written in " << Seconds(g0, Clock::now()) << " s)\n";
  long beforeKb = PeakKb();

  std::string dataFile = (dir / "MUSIC.DAT").string();
  std::string grepOut;
  TimeGrep(dataFile, plan.mark, grepOut);  // warm the page cache
  double best = 1e9, bestGrep = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    bestGrep = std::min(bestGrep, TimeGrep(dataFile, plan.mark, grepOut));
    vellora::test::Harness h(vellora::test::HarnessOptions{.dir = dir.string()});
    // Search screen, title criterion, DISK output, start, default report file.
    // Screens drop a key typed ahead when they start (the search screen, each
    // output-mode switch, the start of the search), so the keys go one step
    // at a time, as a person types them.
    h.Type("3");
    const char* word = std::getenv("BENCH_WORD");
    h.Type("{Down}" + std::string(word ? word : plan.mark.c_str()));
    for (int i = 0; i < 3; ++i) h.Type("{F2}");
    h.Type("{F6}");
    auto t0 = Clock::now();
    h.Type("{Enter}");
    double t = Seconds(t0, Clock::now());
    best = std::min(best, t);
    if (std::getenv("BENCH_EACH")) std::cout << "run " << run << ": " << t << " s\n";
    if (std::getenv("BENCH_DUMP")) std::cout << h.Dump() << std::flush;
    std::string total = h.Text(19, 48, 24);
    if (run == 0) std::cout << "screen: " << total << "\n";
    h.Stop();
  }
  uintmax_t reportBytes = std::filesystem::file_size(dir / "MUSIC.DOC");
  std::cout << "grep -c: " << grepOut.substr(0, grepOut.find('\n')) << " lines, best " << bestGrep
            << " s\n";
  std::cout << "DISK search: best " << best << " s, report " << reportBytes << " bytes\n";
  std::cout << "ratio search / grep: " << best / bestGrep << " (target <= 2)\n";
  std::cout << "peak memory: " << PeakKb() / 1024 << " MB (" << beforeKb / 1024
            << " MB before the searches; target < 64 MB)\n";
  if (!keep) std::filesystem::remove_all(dir);
  return 0;
}
