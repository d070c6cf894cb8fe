// Every speed figure of the catalog in one run, each as a ratio to a
// reference measured in the same run, printed beside its target:
//  - title criterion, DISK report, 1M and 10M COLLECTOR entries, the real
//    program on a terminal, against `grep -c -a -F` of the data file into a
//    pipe and against `cat` of it to /dev/null;
//  - VALUE at-least criterion, 1M, against `cat`;
//  - a page-3 criterion at PROFESSIONAL, 1M, against `cat` of the three
//    data files;
//  - `utility --export-csv --deleted`, 1M, against `cat` of the data file
//    through `iconv -f CP437 -t UTF-8`, and `utility --stats` at
//    PROFESSIONAL, 1M, against `cat` of the three data files;
//  - `utility --rebuild`, 1M and 10M, against `cat`, its growth from 1M to
//    10M and its peak memory against the data file's size;
//  - the index kit at 10M keys against SQLite (single adds) and its bulk
//    build from 1M to 10M keys (build/ndx_bench);
//  - write(2) calls to present one screen, PgDn to form page 2 (strace);
//  - the lookup, 1M: `utility --find moon` against `grep -c -i -F moon` of
//    the data file, both into a pipe; one keystroke of the lookup screen
//    from the keys it holds in memory, against the same grep; and
//    `utility --loans` of a catalog of 100,000 entries, every one on loan,
//    against `cat` of its loans file, both into a pipe.
// Catalogs are made by the generator in the work directory and removed at
// the end. Each side runs several times, the sides of a row in turn; the
// best times are compared and the range of the runs is shown.
//
// usage: speed_bench [--runs N] [--no-10m] [--keep] [--only GROUPS] [DIR]
//   DIR       work directory (default /tmp/vellora-speed-bench); needs about
//             2.5 GB free with the 10M catalog
//   --runs N  runs of each side (default 5; the rebuild fewer)
//   --no-10m  leave out the 10M rows (the catalog, search and rebuild)
//   --keep    keep the catalogs for a later run
//   --only GROUPS  run only these groups of rows, a comma list of writes,
//             title, value, page3, toolbox, rebuild, kit, lookup
// Exits 1 when a target is missed, 2 when a run fails.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "catalog_gen.h"
#include "toolbox/loans.h"
#include "toolbox/lookup.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

[[noreturn]] void Fail(const std::string& what) {
  std::cerr << "speed_bench: " << what << "\n";
  std::exit(2);
}

struct Timing {
  double seconds = 0;
  long peakKb = 0;
  int status = -1;
  std::string output;  // stdout when captured
};

// Runs a program, stdout to /dev/null or captured through a pipe, stderr to
// /dev/null; its wall time, peak memory and exit status.
Timing Run(const std::vector<std::string>& args, bool capture) {
  int pipeFd[2] = {-1, -1};
  if (capture && ::pipe(pipeFd) != 0) Fail("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (capture) {
    posix_spawn_file_actions_adddup2(&fa, pipeFd[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipeFd[0]);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Timing t;
  pid_t pid = 0;
  const auto t0 = Clock::now();
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
    Fail("cannot start " + args[0]);
  posix_spawn_file_actions_destroy(&fa);
  if (capture) {
    ::close(pipeFd[1]);
    char buf[65536];
    for (ssize_t n; (n = ::read(pipeFd[0], buf, sizeof buf)) > 0;) t.output.append(buf, size_t(n));
    ::close(pipeFd[0]);
  }
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  t.seconds = Since(t0);
  t.peakKb = ru.ru_maxrss;
  t.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return t;
}

// Times of several runs.
struct Runs {
  std::vector<double> t;
  double best() const { return *std::min_element(t.begin(), t.end()); }
  double worst() const { return *std::max_element(t.begin(), t.end()); }
  std::string Range() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f-%.3f s", best(), worst());
    return buf;
  }
};

// Runs each side once in turn, `n` times over, so that the sides compared
// meet the machine in the same moods: its speed drifts from one minute to
// the next, and sides timed one block after the other would compare two.
std::vector<Runs> Alternate(int n, const std::vector<std::function<double()>>& sides) {
  std::vector<Runs> out(sides.size());
  for (int i = 0; i < n; ++i) {
    for (size_t k = 0; k < sides.size(); ++k) {
      // What earlier runs wrote goes to the disk first, so that its
      // writeback does not fall into this run's time.
      ::sync();
      out[k].t.push_back(sides[k]());
    }
  }
  return out;
}

bool g_missed = false;

// One row: figure, target (figure <= target), and what was compared.
void Row(const std::string& name, double figure, double target, const std::string& detail) {
  const bool ok = figure <= target;
  g_missed = g_missed || !ok;
  std::printf("%-52s %7.2f  (target <= %-5g %s)  %s\n", name.c_str(), figure, target,
              ok ? "ok" : "MISSED", detail.c_str());
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// The catalog program on a pseudo-terminal of 80 x 25.

class Terminal {
 public:
  explicit Terminal(const std::vector<std::string>& args) {
    struct winsize ws {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    pid_ = ::forkpty(&fd_, nullptr, nullptr, &ws);
    if (pid_ < 0) Fail("forkpty");
    if (pid_ == 0) {
      ::setenv("TERM", "xterm", 1);
      ::setenv("LC_ALL", "C.UTF-8", 1);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Terminal() {
    ::kill(pid_, SIGTERM);
    const auto t0 = Clock::now();
    int status;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      Read(20);
      if (Since(t0) > 5) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
    }
    ::close(fd_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  size_t size() const { return out_.size(); }
  void Send(const std::string& bytes) {
    if (::write(fd_, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
      Fail("write to terminal");
  }
  // Reads until nothing more comes for `ms`.
  void Quiet(int ms = 150) {
    while (Read(ms)) {
    }
  }
  // Reads until `text` appears after position `from`; false after `seconds`.
  bool WaitFor(const std::string& text, size_t from, double seconds) {
    const auto t0 = Clock::now();
    while (out_.find(text, from) == std::string::npos) {
      if (Since(t0) > seconds) return false;
      Read(50);
    }
    return true;
  }
  // Sends each key and lets the screen settle after it, as a person types
  // (screens drop a key typed ahead when they start).
  void Keys(const std::vector<std::string>& keys) {
    for (const std::string& k : keys) {
      Send(k);
      Quiet();
    }
  }

 private:
  bool Read(int ms) {
    struct pollfd p = {fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buf[65536];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    out_.append(buf, size_t(n));
    return true;
  }
  int fd_ = -1;
  pid_t pid_ = -1;
  std::string out_;
};

namespace key {
const std::string kDown = "\033OB", kPgDn = "\033[6~", kF2 = "\033OQ", kF6 = "\033[17~",
                  kEnter = "\r";
}

// One search, typed from the main menu: `criteria` are the keys that fill
// the form; DISK output; the time from accepting the report file name to
// the end-of-search line.
double SearchOnce(const std::string& vellora, const fs::path& dir,
                  const std::vector<std::string>& criteria, std::string& totalLine) {
  fs::remove(dir / "MUSIC.DOC");
  Terminal t({vellora, "--dir", dir.string()});
  if (!t.WaitFor("Select a function", 0, 10)) Fail("the main menu did not come up");
  t.Quiet();
  t.Keys({"3"});
  t.Keys({key::kF2, key::kF2, key::kF2});
  t.Keys(criteria);
  t.Keys({key::kF6});  // asks for the report file; Enter takes MUSIC.DOC
  const size_t from = t.size();
  const auto t0 = Clock::now();
  t.Send(key::kEnter);
  if (!t.WaitFor("Push any key", from, 600)) Fail("the search did not end");
  const double s = Since(t0);
  t.Quiet(100);
  std::ifstream doc(dir / "MUSIC.DOC");
  std::string line;
  while (std::getline(doc, line))
    if (line.find("TOTAL VALUE") != std::string::npos) totalLine = line;
  return s;
}

uint64_t FileHash(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  uint64_t h = 1469598103934665603ull;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) h = (h ^ uint8_t(buf[i])) * 1099511628211ull;
  }
  return h;
}

std::string Hex(uint64_t v) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

fs::path MakeCatalog(const fs::path& dir, uint32_t entries, int level, bool keep) {
  const fs::path data = dir / "MUSIC.DAT";
  if (keep && fs::exists(data) && fs::file_size(data) == uint64_t{entries} * 144) return dir;
  fs::remove_all(dir);
  fs::create_directories(dir);
  vellora::tools::CatalogPlan plan;
  plan.dir = dir.string();
  plan.entries = entries;
  plan.level = level;
  plan.markEvery = 100;
  plan.deleteEvery = 53;  // deleted entries keep their keys; few of them are marked
  const auto t0 = Clock::now();
  vellora::tools::WriteCatalog(plan);
  std::printf("made %s: %u entries, level %d (%.1f s)\n", dir.c_str(), entries, level, Since(t0));
  std::fflush(stdout);
  return dir;
}

// --- the rows -------------------------------------------------------------

struct Context {
  std::string build;  // directory of the programs
  int runs = 5;
};

// cat of `files` to /dev/null, once read into the page cache.
std::function<double()> Cat(const std::vector<fs::path>& files) {
  std::vector<std::string> args{"cat"};
  for (const fs::path& f : files) args.push_back(f.string());
  Run(args, false);  // into the page cache
  return [args] { return Run(args, false).seconds; };
}

void TitleRows(const Context& c, const fs::path& dir, const std::string& size) {
  const fs::path data = dir / "MUSIC.DAT";
  const std::vector<std::string> grep{"grep", "-c", "-a", "-F", "MOONGLOW", data.string()};
  std::string count, total;
  const std::vector<Runs> runs = Alternate(
      c.runs,
      {[&] {
         Timing t = Run(grep, true);
         count = t.output.substr(0, t.output.find('\n'));
         return t.seconds;
       },
       Cat({data}),
       [&] {
         std::string line;
         const double s = SearchOnce(c.build + "/vellora", dir, {key::kDown, "MOONGLOW"}, line);
         if (!total.empty() && line != total) Fail("the total changed between runs: " + line);
         total = line;
         return s;
       }});
  const Runs &greps = runs[0], &cats = runs[1], &search = runs[2];
  const std::string detail = "search " + search.Range() + ", grep " + greps.Range() + " (" + count +
                             " lines), cat " + cats.Range();
  Row("title criterion, DISK, " + size + ": search / grep", search.best() / greps.best(), 0.8,
      detail);
  Row("title criterion, DISK, " + size + ": search / cat", search.best() / cats.best(), 1.2,
      "report " + std::to_string(fs::file_size(dir / "MUSIC.DOC")) + " bytes, " + total);
}

void ValueRow(const Context& c, const fs::path& dir) {
  std::string total;
  const std::vector<Runs> runs = Alternate(
      c.runs, {Cat({dir / "MUSIC.DAT"}), [&] {
                 return SearchOnce(
                     c.build + "/vellora", dir,
                     {key::kDown, key::kDown, key::kDown, key::kDown, key::kDown, "59"}, total);
               }});
  const Runs &cats = runs[0], &search = runs[1];
  Row("VALUE at least 59, DISK, 1M: search / cat", search.best() / cats.best(), 2.0,
      "search " + search.Range() + ", cat " + cats.Range() + ", " + total);
}

void PageThreeRow(const Context& c, const fs::path& dir) {
  std::string total;
  // Page 3 opens on TIME; LOCATION is five fields down.
  const std::vector<Runs> runs =
      Alternate(c.runs, {Cat({dir / "MUSIC.DAT", dir / "MUSIC.DA2", dir / "MUSIC.DA3"}), [&] {
                           return SearchOnce(c.build + "/vellora", dir,
                                             {key::kPgDn, key::kPgDn, key::kDown, key::kDown,
                                              key::kDown, key::kDown, key::kDown, "SHELF 40"},
                                             total);
                         }});
  const Runs &cats = runs[0], &search = runs[1];
  Row("page-3 LOCATION, PROFESSIONAL, DISK, 1M: search / cat of 3", search.best() / cats.best(),
      1.5, "search " + search.Range() + ", cat " + cats.Range() + ", " + total);
}

// The utilities program's CSV export of every entry (deleted ones too)
// against cat piping the data file through iconv, and its statistics of a
// PROFESSIONAL catalog against cat of the three data files; both write to
// /dev/null.
void ToolboxRows(const Context& c, const fs::path& collector, const fs::path& professional) {
  const std::string data = (collector / "MUSIC.DAT").string();
  const std::vector<Runs> csv = Alternate(
      c.runs,
      {[&] {
         return Run({"sh", "-c", "cat '" + data + "' | iconv -f CP437 -t UTF-8"}, false).seconds;
       },
       [&] {
         Timing t = Run(
             {c.build + "/utility", "--dir", collector.string(), "--export-csv", "-", "--deleted"},
             false);
         if (t.status != 0) Fail("utility --export-csv failed in " + collector.string());
         return t.seconds;
       }});
  const Runs &iconv = csv[0], &exports = csv[1];
  Row("utility --export-csv, 1M: export / cat | iconv", exports.best() / iconv.best(), 2.0,
      "export " + exports.Range() + ", cat | iconv " + iconv.Range());
  const std::vector<Runs> st = Alternate(
      c.runs,
      {Cat({professional / "MUSIC.DAT", professional / "MUSIC.DA2", professional / "MUSIC.DA3"}),
       [&] {
         Timing t = Run({c.build + "/utility", "--dir", professional.string(), "--stats"}, false);
         if (t.status != 0) Fail("utility --stats failed in " + professional.string());
         return t.seconds;
       }});
  const Runs &cats = st[0], &stats = st[1];
  Row("utility --stats, PROFESSIONAL, 1M: stats / cat of 3", stats.best() / cats.best(), 2.0,
      "stats " + stats.Range() + ", cat " + cats.Range());
}

// Runs of a rebuild side: each takes from a tenth of a second to seconds.
int RebuildRuns(const Context& c) { return std::max(1, std::min(c.runs, 3)); }

// One `utility --rebuild` of the catalog in `dir`.
Timing Rebuild(const Context& c, const fs::path& dir) {
  Timing t = Run({c.build + "/utility", "--dir", dir.string(), "--rebuild"}, false);
  if (t.status != 0) Fail("utility --rebuild failed in " + dir.string());
  return t;
}

void RebuildRows(const Context& c, const fs::path& dir, const std::string& size) {
  const fs::path data = dir / "MUSIC.DAT";
  long peakKb = 0;
  std::string hashes;
  const std::vector<Runs> runs = Alternate(
      RebuildRuns(c), {Cat({data}), [&] {
                         const Timing t = Rebuild(c, dir);
                         peakKb = std::max(peakKb, t.peakKb);
                         std::string h;
                         for (const char* f : {"MUSICX01.NDX", "MUSICX02.NDX", "MUSICX03.NDX"})
                           h += (h.empty() ? "" : " ") + Hex(FileHash(dir / f));
                         if (!hashes.empty() && h != hashes)
                           Fail("the index files changed between runs");
                         hashes = h;
                         return t.seconds;
                       }});
  const Runs &cats = runs[0], &rebuild = runs[1];
  Row("utility --rebuild, " + size + ": rebuild / cat", rebuild.best() / cats.best(), 10.0,
      "rebuild " + rebuild.Range() + ", cat " + cats.Range());
  const double dataBytes = double(fs::file_size(data));
  Row("utility --rebuild, " + size + ": peak memory / data file", peakKb * 1024.0 / dataBytes, 0.5,
      std::to_string(peakKb / 1024) + " MB; index files " + hashes);
}

// The rebuild at both sizes, timed in turn, so that both meet the machine
// in the same states.
void RebuildGrowthRow(const Context& c, const fs::path& c1, const fs::path& c10) {
  const std::vector<Runs> runs =
      Alternate(RebuildRuns(c),
                {[&] { return Rebuild(c, c1).seconds; }, [&] { return Rebuild(c, c10).seconds; }});
  Row("utility --rebuild: time at 10M / time at 1M", runs[1].best() / runs[0].best(), 11.0,
      "1M " + runs[0].Range() + ", 10M " + runs[1].Range());
}

std::map<std::string, double> KitFigures(const Context& c, int keys) {
  const int builds = std::max(1, c.runs);
  Timing t = Run({c.build + "/ndx_bench", std::to_string(keys), std::to_string(builds)}, true);
  std::map<std::string, double> out;
  std::istringstream in(t.output);
  std::string word, name;
  double v;
  while (in >> word) {
    if (word == "figure" && in >> name >> v) out[name] = v;
  }
  if (out.count("build") == 0 || out.count("add") == 0)
    Fail("ndx_bench " + std::to_string(keys) + " gave no figures");
  return out;
}

// The lookup: a one-shot --find over the whole catalog, a keystroke of the
// screen from the keys in memory, and the loans listing.
void LookupRows(const Context& c, const fs::path& dir, const fs::path& lent) {
  const std::string data = (dir / "MUSIC.DAT").string();
  std::string found, lines;
  const std::vector<Runs> find = Alternate(
      c.runs,
      {[&] {
         Timing t = Run({"grep", "-c", "-i", "-F", "moon", data}, true);
         lines = t.output.substr(0, t.output.find('\n'));
         return t.seconds;
       },
       [&] {
         Timing t = Run({c.build + "/utility", "--dir", dir.string(), "--find", "moon"}, true);
         if (t.status != 0) Fail("utility --find failed in " + dir.string());
         found = std::to_string(std::count(t.output.begin(), t.output.end(), '\n') - 1);
         return t.seconds;
       }});
  const Runs &greps = find[0], &finds = find[1];
  Row("lookup --find moon, 1M: find / grep -c -i -F", finds.best() / greps.best(), 1.0,
      "find " + finds.Range() + " (" + found + " entries), grep " + greps.Range() + " (" + lines +
          " lines)");

  // Each character typed on the screen: the slowest of m, mo, moo, moon.
  vellora::PathResolver paths(dir.string());
  const vellora::toolbox::Catalog catalog = vellora::toolbox::OpenCurrentCatalog(paths);
  auto t0 = Clock::now();
  const vellora::toolbox::LookupKeys keys = vellora::toolbox::ReadLookupKeys(catalog);
  const double read = Since(t0);
  Runs keystrokes;
  for (int run = 0; run < c.runs; ++run) {
    double slowest = 0;
    for (const char* typed : {"M", "MO", "MOO", "MOON"}) {
      std::vector<vellora::toolbox::LookupMatch> matches;
      t0 = Clock::now();
      keys.Find(typed, false, matches);
      slowest = std::max(slowest, Since(t0));
    }
    keystrokes.t.push_back(slowest);
  }
  Row("lookup screen, 1M: a keystroke from memory / grep", keystrokes.best() / greps.best(), 0.25,
      "keystroke " + keystrokes.Range() + ", keys read once in " +
          std::to_string(read).substr(0, 5) + " s");

  // 100,000 entries on loan, 1,000 borrowers, half of them due.
  const fs::path loans = lent / "MUSIC.LON";
  {
    std::ofstream out(loans, std::ios::binary | std::ios::trunc);
    vellora::toolbox::LoanLine l;
    for (uint32_t n = 1; n <= 100000; ++n) {
      l.entry = n;
      l.date = {2024, int(n % 12) + 1, int(n % 28) + 1};
      l.borrower = "BORROWER " + std::to_string(n % 1000);
      l.due = n % 2 ? std::optional<vellora::toolbox::Date>({2025, 6, 1}) : std::nullopt;
      l.note = n % 5 ? "" : "LENT AT THE FAIR";
      out << vellora::toolbox::LoanLineText(l);
    }
  }
  // Both into a pipe, as a listing is read by whoever asked for it.
  const std::vector<Runs> listing = Alternate(
      c.runs, {[&] {
                 return Run({"cat", loans.string()}, true).seconds;
               },
               [&] {
                 Timing t = Run({c.build + "/utility", "--dir", lent.string(), "--loans"}, true);
                 if (t.status != 0) Fail("utility --loans failed in " + lent.string());
                 return t.seconds;
               }});
  const Runs &cats = listing[0], &lists = listing[1];
  Row("utility --loans, 100,000 loans: loans / cat", lists.best() / cats.best(), 2.0,
      "loans " + lists.Range() + ", cat " + cats.Range() + " (" +
          std::to_string(fs::file_size(loans)) + " bytes)");
  fs::remove(loans);
}

void KitRows(const Context& c) {
  auto one = KitFigures(c, 1'000'000);
  auto ten = KitFigures(c, 10'000'000);
  char detail[160];
  std::snprintf(detail, sizeof detail, "kit %.1f us, SQLite %.1f us a key", ten["add"] * 1e6,
                ten["sqlite-add"] * 1e6);
  Row("kit: add at 10M keys / SQLite", ten["add"] / ten["sqlite-add"], 0.5, detail);
  std::snprintf(detail, sizeof detail, "%.2f s at 1M, %.2f s at 10M", one["build"], ten["build"]);
  Row("kit: bulk build 10M / 1M keys", ten["build"] / one["build"], 11.0, detail);
}

// write(2) calls to the terminal while form page 2 is presented.
void WritesRow(const Context& c, const fs::path& dir) {
  const fs::path log = dir / "strace.log";
  fs::remove(log);
  size_t writes = 0;
  {
    Terminal t({"strace", "-f", "-e", "trace=write", "-o", log.string(), c.build + "/vellora",
                "--dir", dir.string()});
    if (!t.WaitFor("Select a function", 0, 20)) Fail("the main menu did not come up under strace");
    t.Quiet();
    t.Keys({"1"});  // a new entry: form page 1
    t.Quiet(300);
    auto count = [&] {
      std::ifstream in(log);
      size_t n = 0;
      std::string line;
      while (std::getline(in, line))
        if (line.find("write(1,") != std::string::npos) ++n;
      return n;
    };
    const size_t before = count();
    t.Keys({key::kPgDn});
    t.Quiet(300);
    writes = count() - before;
  }
  fs::remove(log);
  Row("write(2) calls to present form page 2 (PgDn)", double(writes), 1, "strace -e trace=write");
}

}  // namespace

int main(int argc, char** argv) {
  Context c;
  c.build = vellora::ProgramDirectory();
  fs::path work = "/tmp/vellora-speed-bench";
  bool ten = true, keep = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      c.runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--no-10m") {
      ten = false;
    } else if (a == "--keep") {
      keep = true;
    } else if (a == "--only" && i + 1 < argc) {
      only = "," + std::string(argv[++i]) + ",";
    } else if (a == "--help") {
      std::cout << "usage: speed_bench [--runs N] [--no-10m] [--keep] [--only GROUPS] [DIR]\n";
      return 0;
    } else if (!a.empty() && a[0] != '-') {
      work = a;
    } else {
      std::cerr << "speed_bench: unknown option " << a << "\n";
      return 2;
    }
  }
  fs::create_directories(work);
  std::printf("speed_bench: %d runs a side, work directory %s\n", c.runs, work.c_str());
  std::printf("%-52s %7s\n", "figure", "ratio");

  auto wanted = [&](const char* group) {
    return only.empty() || only.find("," + std::string(group) + ",") != std::string::npos;
  };
  const fs::path c1 = MakeCatalog(work / "C1M", 1'000'000, 1, keep);
  const fs::path p1 = MakeCatalog(work / "P1M", 1'000'000, 5, keep);
  if (wanted("writes")) WritesRow(c, p1);
  if (wanted("title")) TitleRows(c, c1, "1M");
  if (wanted("value")) ValueRow(c, c1);
  if (wanted("page3")) PageThreeRow(c, p1);
  if (wanted("toolbox")) ToolboxRows(c, c1, p1);
  if (wanted("rebuild")) RebuildRows(c, c1, "1M");
  if (wanted("lookup")) {
    const fs::path lent = MakeCatalog(work / "L100K", 100'000, 1, keep);
    LookupRows(c, c1, lent);
    if (!keep) fs::remove_all(lent);
  }
  if (!keep) fs::remove_all(p1);
  if (ten && (wanted("title") || wanted("rebuild"))) {
    const fs::path c10 = MakeCatalog(work / "C10M", 10'000'000, 1, keep);
    if (wanted("title")) TitleRows(c, c10, "10M");
    if (wanted("rebuild")) {
      RebuildRows(c, c10, "10M");
      RebuildGrowthRow(c, c1, c10);
    }
    if (!keep) fs::remove_all(c10);
  }
  if (wanted("kit")) KitRows(c);
  if (!keep) fs::remove_all(work);
  std::printf("%s\n", g_missed ? "some targets MISSED" : "all targets met");
  return g_missed ? 1 : 0;
}
