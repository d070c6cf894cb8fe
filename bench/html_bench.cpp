// The web page of a generated catalog, in one run, as two ratios:
//  1. writing it against the CSV export of the same catalog, each as a
//     whole `utility` process, in turn (page, CSV, page, CSV, ...), the
//     ratio taken pair by pair. Target: within 2x.
//  2. in headless Chromium, the time from asking for the page to its first
//     search result drawn, against the time the browser takes to load the
//     same entries as a plain HTML table without script
//     (html_browser_bench.py). Target: within 2x. Skipped without chromium.
// Each prints the ratio of every run and the median, which is judged. The
// browser's side runs at most 3 times: the plain table of 100,000 entries
// takes Chromium a minute or more to load.
//
// usage: html_bench [ENTRIES [LEVEL [RUNS [UTILITY]]]]   (100000 5 5)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/options.h"
#include "catalog_gen.h"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double Run(const std::string& command) {
  auto t0 = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::cout << "failed: " << command << "\n";
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string List(const std::vector<double>& v, const char* format) {
  std::string out;
  char buf[32];
  for (double x : v) {
    std::snprintf(buf, sizeof buf, format, x);
    out += (out.empty() ? "" : " ") + std::string(buf);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t entries =
      argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 100000;
  const int level = argc > 2 ? std::atoi(argv[2]) : 5;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const std::string utility = argc > 4 ? argv[4] : vellora::ProgramDirectory() + "/utility";
  if (::access(utility.c_str(), X_OK) != 0) {
    std::cout << utility << " not found\n";
    return 1;
  }
  const fs::path base =
      fs::temp_directory_path() / ("vellora-html-bench-" + std::to_string(::getpid()));
  fs::create_directories(base);
  vellora::tools::CatalogPlan plan;
  plan.dir = base.string();
  plan.entries = entries;
  plan.level = level;
  plan.markEvery = 100;
  vellora::tools::WriteCatalog(plan);

  const std::string page = (base / "MUSIC.HTM").string(), csv = (base / "MUSIC.CSV").string();
  const std::string head = utility + " --dir '" + base.string() + "' ";
  const std::string html = head + "--export-html '" + page + "' 2>/dev/null";
  const std::string export_csv = head + "--export-csv '" + csv + "' 2>/dev/null";
  Run(html);  // warm-up: the catalog in the page cache
  Run(export_csv);
  std::vector<double> pageTimes, csvTimes, ratios;
  for (int i = 0; i < runs; ++i) {
    pageTimes.push_back(Run(html));
    csvTimes.push_back(Run(export_csv));
    ratios.push_back(pageTimes.back() / csvTimes.back());
  }
  const double writeRatio = Median(ratios);
  std::printf("%u entries at level %d: page %.1f MB, CSV %.1f MB\n", entries, level,
              fs::file_size(page) / 1048576.0, fs::file_size(csv) / 1048576.0);
  std::printf("  writing the page   s: %s\n", List(pageTimes, "%.3f").c_str());
  std::printf("  the CSV export     s: %s\n", List(csvTimes, "%.3f").c_str());
  std::printf("  page / CSV          : %s; median %.2f (target within 2x: %s)\n",
              List(ratios, "%.2f").c_str(), writeRatio, writeRatio <= 2 ? "met" : "MISSED");

  bool browserMet = true;
  if (fs::exists("/usr/bin/chromium")) {
    const std::string script = VELLORA_SOURCE_DIR_FOR_BENCH "/bench/html_browser_bench.py";
    const std::string command = "/usr/bin/python3 '" + script + "' '" + page + "' moonglow " +
                                std::to_string(std::min(runs, 3));
    std::fflush(stdout);
    browserMet = std::system(command.c_str()) == 0;
  } else {
    std::printf("  the browser's ratio: skipped, chromium is not installed\n");
  }
  fs::remove_all(base);
  return writeRatio <= 2 && browserMet ? 0 : 1;
}
