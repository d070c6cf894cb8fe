// The import of an XML export against the import of the same entries as
// CSV, each as a whole utility process, in one run: 1,000,000 albums
// (title, artist, label, year, price, comments) written once as a Tellico
// XML file and once as CSV with the export's own column names, each
// imported into an empty ADVANCED catalog, the two imports in turn, the
// best of several runs kept. Targets: the XML import within 2x of the CSV
// import's time, with a peak memory (the process's maximum resident set)
// below 100 MB; and both imports give the same data file.
//
// usage: xml_import_bench [ALBUMS [UTILITY]]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/options.h"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 3;

struct Run {
  double seconds = 0;
  uint64_t peakBytes = 0;
  int status = -1;
};

// Runs the utility and measures its time and peak memory.
Run Timed(const std::vector<std::string>& args) {
  Run r;
  auto t0 = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::freopen("/dev/null", "w", stderr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int raw = 0;
  struct rusage usage {};
  ::wait4(pid, &raw, 0, &usage);
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.peakBytes = uint64_t(usage.ru_maxrss) * 1024;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

std::string Xml(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else
      out += c;
  }
  return out;
}

void WriteFiles(uint32_t albums, const fs::path& xml, const fs::path& csv) {
  std::ofstream x(xml, std::ios::binary), c(csv, std::ios::binary);
  x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<!DOCTYPE tellico PUBLIC '-//Robby Stephenson/DTD Tellico V11.0//EN' "
       "'http://periapsis.org/tellico/dtd/v11/tellico.dtd'>\n"
       "<tellico xmlns=\"http://periapsis.org/tellico/\" syntaxVersion=\"11\">\n"
       " <collection title=\"My Music\" type=\"4\">\n";
  c << "title,artist,label,year_released,value,note\n";
  std::string xb, cb;
  for (uint32_t i = 1; i <= albums; ++i) {
    const std::string title = "ALBUM NUMBER " + std::to_string(i);
    const std::string artist = "ARTIST & BAND " + std::to_string(i % 997);
    const std::string label = "LABEL " + std::to_string(i % 53);
    const std::string year = std::to_string(1950 + i % 70);
    const std::string price = std::to_string(i % 90 + 5) + ".50";
    const std::string note = i % 3 ? "" : "SIGNED COPY " + std::to_string(i);
    xb += "  <entry id=\"" + std::to_string(i) + "\">\n   <title>" + Xml(title) +
          "</title>\n   <artists>\n    <artist>" + Xml(artist) +
          "</artist>\n   </artists>\n   <labels>\n    <label>" + Xml(label) +
          "</label>\n   </labels>\n   <year>" + year + "</year>\n   <pur_price>" + price +
          "</pur_price>\n";
    if (!note.empty()) xb += "   <comments>" + Xml(note) + "</comments>\n";
    xb += "  </entry>\n";
    cb += title + "," + artist + "," + label + "," + year + "," + price + "," + note + "\n";
    if (xb.size() > (1 << 20)) x << xb, c << cb, xb.clear(), cb.clear();
  }
  x << xb << " </collection>\n</tellico>\n";
  c << cb;
}

// An empty ADVANCED catalog: the import creates it.
void Empty(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t albums =
      argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
  const std::string utility = argc > 2 ? argv[2] : vellora::ProgramDirectory() + "/utility";
  if (::access(utility.c_str(), X_OK) != 0) {
    std::cout << utility << " not found\n";
    return 1;
  }
  const fs::path base = fs::temp_directory_path() / "vellora-xml-import-bench";
  fs::remove_all(base);
  fs::create_directories(base);
  const fs::path xml = base / "COLLECTION.XML", csv = base / "COLLECTION.CSV";
  WriteFiles(albums, xml, csv);
  const fs::path xmlDir = base / "xml", csvDir = base / "csv";

  Run bestXml, bestCsv;
  bestXml.seconds = bestCsv.seconds = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    for (bool isXml : {false, true}) {
      const fs::path& dir = isXml ? xmlDir : csvDir;
      Empty(dir);
      std::system(("cat '" + (isXml ? xml : csv).string() + "' >/dev/null").c_str());
      Run r = Timed({utility, "--dir", dir.string(), "--import", (isXml ? xml : csv).string(),
                     "--level", "ADVANCED"});
      if (r.status != 0) {
        std::cout << (isXml ? "the XML" : "the CSV") << " import failed\n";
        return 1;
      }
      Run& best = isXml ? bestXml : bestCsv;
      if (r.seconds < best.seconds) best.seconds = r.seconds;
      best.peakBytes = std::max(best.peakBytes, r.peakBytes);
    }
  }
  const bool same = std::system(("cmp -s '" + (xmlDir / "MUSIC.DAT").string() + "' '" +
                                 (csvDir / "MUSIC.DAT").string() + "'")
                                    .c_str()) == 0 &&
                    std::system(("cmp -s '" + (xmlDir / "MUSIC.DA2").string() + "' '" +
                                 (csvDir / "MUSIC.DA2").string() + "'")
                                    .c_str()) == 0;
  const double ratio = bestXml.seconds / bestCsv.seconds;
  const double peakMb = bestXml.peakBytes / 1048576.0;
  const bool met = ratio <= 2 && peakMb < 100;
  std::printf(
      "%u albums: XML %.0f MB in %.3f s (peak %.1f MB), CSV %.0f MB in %.3f s (peak %.1f MB); "
      "ratio %.2f (target within 2x, peak below 100 MB: %s); catalogs %s\n",
      albums, fs::file_size(xml) / 1048576.0, bestXml.seconds, peakMb,
      fs::file_size(csv) / 1048576.0, bestCsv.seconds, bestCsv.peakBytes / 1048576.0, ratio,
      met ? "met" : "MISSED", same ? "identical" : "DIFFER");
  fs::remove_all(base);
  return met && same ? 0 : 1;
}
