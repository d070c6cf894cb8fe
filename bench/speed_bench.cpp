// Every speed figure of the catalog in one run, each the ratio of the
// medians of two sides measured in turn in the same run, on files that have
// settled in the page cache (dropped and read back before timing), printed
// beside its target with the median and range of each side:
//  - title criterion, DISK report, 1M and 10M COLLECTOR entries, the real
//    program on a terminal, against four readers over the quarters of the
//    data file in parallel (quarter_readers), against `grep -c -a -F` of the
//    data file into a pipe and against `cat` of it to /dev/null; its CPU
//    time (every thread's) against `cat`'s;
//  - VALUE at-least criterion, 1M, against `cat`;
//  - a page-3 criterion at PROFESSIONAL, 1M, against `cat` of the three
//    data files;
//  - the indexed title search, 10M, about 2,400 matches, against `cat` of
//    the data file and against the same search without the index;
//  - the range listing (F3) of 1M entries to DISK against `cat` of the
//    report it writes into a file, and the listing in title order (F4) of
//    the same entries against it, with `LC_ALL=C sort -t, -k4,4` of the CSV
//    export as a second column;
//  - `utility --export-csv --deleted`, 1M, COLLECTOR against `cat` of the
//    data file through `iconv -f CP437 -t UTF-8`, PROFESSIONAL against
//    `cat` of the three data files through it, and `utility --stats` at
//    PROFESSIONAL, 1M, against `cat` of the three data files;
//  - `utility --rebuild`, 1M and 10M, against the four readers and `cat`,
//    its growth from 1M to 10M and its peak memory against the data file;
//  - `utility --duplicates`, 1M and 10M, against `sort | uniq -D` of the
//    catalog-number column and of the title and artist columns, its peak
//    memory and its growth; `utility --check`, 1M, against the rebuild,
//    and its peak memory;
//  - `utility --backup` and `--restore`, 1M, against `tar cf` and `tar xf`
//    of the same files, each followed by a sync of what it wrote;
//  - the index kit at 10M keys against SQLite (single adds) and its bulk
//    build from 1M to 10M keys (build/ndx_bench);
//  - write(2) calls to present one screen, PgDn to form page 2 (strace);
//  - the lookup, 1M: `utility --find moon` against `grep -c -i -F moon` of
//    the data file, both into a pipe; one keystroke of the lookup screen
//    from the keys it holds in memory, against the same grep; and
//    `utility --loans` of a catalog of 100,000 entries, every one on loan,
//    against `cat` of its loans file, both into a pipe.
// Every report a row writes is hashed; with --against, the programs of
// another build write each of them once more, and a report that differs
// by one byte ends the run.
//
// usage: speed_bench [--runs N] [--no-10m] [--keep] [--only GROUPS]
//                    [--programs DIR] [--against DIR] [DIR]
//   DIR       work directory (default /tmp/vellora-speed-bench); needs about
//             6 GB free with the 10M catalog
//   --runs N  runs of each side (default 5; the slowest sides fewer)
//   --no-10m  leave out the 10M rows
//   --keep    keep the catalogs for a later run
//   --only GROUPS  run only these groups of rows, a comma list of writes,
//             title, value, page3, indexed, listing, toolbox, rebuild,
//             duplicates, check, snapshot, kit, lookup
//   --programs DIR  the build directory of the programs timed (default the
//             benchmark's own)
//   --against DIR  the build directory of other programs (an older build)
//             whose reports must be the same byte for byte
// Exits 1 when a target is missed, 2 when a run fails or a report differs.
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

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

struct Timing {
  double seconds = 0;
  double cpu = 0;  // user + system, every thread
  long peakKb = 0;
  int status = -1;
  std::string output;  // stdout when captured
};

// Runs a program, stdout to /dev/null or captured through a pipe, stderr to
// /dev/null; its wall time, CPU time, peak memory and exit status.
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
  auto secs = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
  t.cpu = secs(ru.ru_utime) + secs(ru.ru_stime);
  t.peakKb = ru.ru_maxrss;
  t.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return t;
}

// A shell command line, its output to /dev/null.
Timing Shell(const std::string& line) { return Run({"sh", "-c", line}, false); }

// Drops the files from the page cache, once they are on the disk, and reads
// them back: a file just written is read at half the speed of one read back
// (its pages are small), and every side of a row is timed on settled files.
void Settle(const std::vector<fs::path>& files) {
  std::vector<char> buf(1 << 20);
  for (const fs::path& f : files) {
    const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("cannot settle " + f.string());
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    while (::read(fd, buf.data(), buf.size()) > 0) {
    }
    ::close(fd);
  }
}

// Times of several runs of one side.
struct Runs {
  std::vector<double> t;
  double Median() const {
    std::vector<double> s = t;
    std::sort(s.begin(), s.end());
    const size_t n = s.size();
    return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
  }
  double Min() const { return *std::min_element(t.begin(), t.end()); }
  double Max() const { return *std::max_element(t.begin(), t.end()); }
  // "0.018 s (0.017-0.020)": the median and the range.
  std::string Text() const {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%.3f s (%.3f-%.3f)", Median(), Min(), Max());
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

// One row: the figure (the ratio of two medians), its target (figure <=
// target), and what was compared.
void Row(const std::string& name, double figure, double target, const std::string& detail) {
  const bool ok = figure <= target;
  g_missed = g_missed || !ok;
  std::printf("%-56s %7.2f  (target <= %-5g %s)  %s\n", name.c_str(), figure, target,
              ok ? "ok" : "MISSED", detail.c_str());
  std::fflush(stdout);
}

// The ratio of the medians of two sides.
double Ratio(const Runs& a, const Runs& b) { return a.Median() / b.Median(); }

// A second column: a ratio shown beside a row, with no target of its own.
void Beside(const std::string& name, double figure, const std::string& detail) {
  std::printf("%-56s %7.2f  (second column)  %s\n", name.c_str(), figure, detail.c_str());
  std::fflush(stdout);
}

uint64_t FileHash(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) Fail("no file " + p.string() + " to hash");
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

std::string LoadText() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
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
  // The CPU time the program's threads have had so far, in seconds (its
  // threads live as long as its files, so none is missed).
  double CpuSeconds() const {
    double ns = 0;
    const fs::path tasks = "/proc/" + std::to_string(pid_) + "/task";
    for (const fs::directory_entry& t : fs::directory_iterator(tasks)) {
      std::ifstream in(t.path() / "schedstat");
      double onCpu = 0;
      if (in >> onCpu) ns += onCpu;
    }
    return ns / 1e9;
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
const std::string kDown = "\033OB", kPgDn = "\033[6~", kF2 = "\033OQ", kF3 = "\033OR",
                  kF4 = "\033OS", kF6 = "\033[17~", kEsc = "\033", kEnter = "\r";
}

// What one run of a search or listing on the screen gave.
struct ScreenRun {
  double seconds = 0;
  double cpu = 0;
  std::string total;  // the report's TOTAL VALUE line
  uint64_t report = 0;
};

// The catalog program at the search screen, its output mode DISK.
std::unique_ptr<Terminal> AtSearchScreen(const std::string& vellora, const fs::path& dir) {
  fs::remove(dir / "MUSIC.DOC");
  auto t = std::make_unique<Terminal>(std::vector<std::string>{vellora, "--dir", dir.string()});
  if (!t->WaitFor("Select a function", 0, 10)) Fail("the main menu did not come up");
  t->Quiet();
  t->Keys({"3"});
  t->Keys({key::kF2, key::kF2, key::kF2});
  return t;
}

// Times from sending `start` to `end` appearing, with the CPU time spent
// meanwhile; `after` keys are sent once it ended, the report is then read.
ScreenRun TimeWork(Terminal& t, const fs::path& dir, const std::string& start,
                   const std::string& end, const std::vector<std::string>& after = {}) {
  ScreenRun r;
  const size_t from = t.size();
  const double cpu0 = t.CpuSeconds();
  const auto t0 = Clock::now();
  t.Send(start);
  if (!t.WaitFor(end, from, 900)) Fail("the search or listing did not end");
  r.seconds = Since(t0);
  r.cpu = t.CpuSeconds() - cpu0;
  for (const std::string& k : after) {
    const size_t at = t.size();
    t.Send(k);
    if (!t.WaitFor("Push any key", at, 60)) Fail("the search did not end after its last key");
  }
  t.Quiet(100);
  std::ifstream doc(dir / "MUSIC.DOC");
  std::string line;
  while (std::getline(doc, line))
    if (line.find("TOTAL VALUE") != std::string::npos) r.total = line;
  r.report = FileHash(dir / "MUSIC.DOC");
  return r;
}

// One search, typed from the main menu: `criteria` are the keys that fill
// the form; DISK output; the time from accepting the report file name to
// `end`, the line the search ends on.
ScreenRun SearchOnce(const std::string& vellora, const fs::path& dir,
                     const std::vector<std::string>& criteria,
                     const std::string& end = "Push any key",
                     const std::vector<std::string>& after = {}) {
  auto t = AtSearchScreen(vellora, dir);
  t->Keys(criteria);
  t->Keys({key::kF6});  // asks for the report file; Enter takes MUSIC.DOC
  return TimeWork(*t, dir, key::kEnter, end, after);
}

// The range listing (F3) of entries 1 to `last`, DISK, from accepting the
// report file name to its end.
ScreenRun RangeListingOnce(const std::string& vellora, const fs::path& dir, uint32_t last) {
  auto t = AtSearchScreen(vellora, dir);
  t->Keys({key::kF3, "1", key::kEnter, std::to_string(last), key::kEnter});
  return TimeWork(*t, dir, key::kEnter, "END OF LISTING");
}

// The listing in title order (F4), DISK, from choosing the order to its
// end.
ScreenRun TitleListingOnce(const std::string& vellora, const fs::path& dir) {
  auto t = AtSearchScreen(vellora, dir);
  t->Keys({key::kF4, key::kEnter});
  return TimeWork(*t, dir, key::kF2, "Push any key");
}

fs::path MakeCatalog(const fs::path& dir, uint32_t entries, int level, bool keep) {
  const fs::path data = dir / "MUSIC.DAT";
  if (!(keep && fs::exists(data) && fs::file_size(data) == uint64_t{entries} * 144)) {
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
  }
  std::vector<fs::path> files;
  for (const char* f : {"MUSIC.DAT", "MUSIC.DA2", "MUSIC.DA3"})
    if (fs::exists(dir / f)) files.push_back(dir / f);
  Settle(files);
  return dir;
}

// --- the rows -------------------------------------------------------------

struct Context {
  std::string build;    // directory of the programs timed
  std::string bench;    // directory of the benchmark's own programs
  std::string against;  // directory of the programs whose reports must agree
  int runs = 5;
  std::string Program(const char* name) const { return build + "/" + name; }
};

// Runs of the slowest sides, each taking seconds or more.
int FewRuns(const Context& c) { return std::max(1, std::min(c.runs, 3)); }

// Checks that the programs of the --against build write the same report as
// those timed: `write(programDirectory)` writes it and returns its hash.
std::string SameReport(const Context& c, uint64_t hash,
                       const std::function<uint64_t(const std::string&)>& write) {
  if (c.against.empty()) return "report " + Hex(hash);
  const uint64_t old = write(c.against);
  if (old != hash)
    Fail("a report differs from the one of " + c.against + ": " + Hex(hash) + " against " +
         Hex(old));
  return "report " + Hex(hash) + ", the same as the other build's";
}

// cat of `files` to /dev/null.
std::function<double()> Cat(const std::vector<fs::path>& files) {
  std::vector<std::string> args{"cat"};
  for (const fs::path& f : files) args.push_back(f.string());
  return [args] { return Run(args, false).seconds; };
}

// The four readers over the quarters of each of `files`.
std::function<double()> FourReaders(const Context& c, const std::vector<fs::path>& files) {
  std::vector<std::string> args{c.bench + "/quarter_readers"};
  for (const fs::path& f : files) args.push_back(f.string());
  return [args] {
    Timing t = Run(args, false);
    if (t.status != 0) Fail("quarter_readers failed");
    return t.seconds;
  };
}

// Switches the catalog's index feature.
void SetIndexing(const Context& c, const fs::path& dir, bool on) {
  Timing t =
      Run({c.Program("utility"), "--dir", dir.string(), "--index", on ? "on" : "off"}, false);
  if (t.status != 0) Fail("utility --index failed in " + dir.string());
}

const char* kIndexFiles[] = {"MUSICX01.NDX", "MUSICX02.NDX", "MUSICX03.NDX"};

// One `utility --rebuild` of the catalog in `dir`.
Timing Rebuild(const Context& c, const fs::path& dir) {
  Timing t = Run({c.Program("utility"), "--dir", dir.string(), "--rebuild"}, false);
  if (t.status != 0) Fail("utility --rebuild failed in " + dir.string());
  return t;
}

// The index files of the catalog, rebuilt when missing, settled.
void EnsureIndexes(const Context& c, const fs::path& dir) {
  bool all = true;
  for (const char* f : kIndexFiles) all = all && fs::exists(dir / f);
  if (!all) Rebuild(c, dir);
  std::vector<fs::path> files;
  for (const char* f : kIndexFiles) files.push_back(dir / f);
  Settle(files);
}

void TitleRows(const Context& c, const fs::path& dir, const std::string& size) {
  SetIndexing(c, dir, false);
  const fs::path data = dir / "MUSIC.DAT";
  const std::vector<std::string> grep{"grep", "-c", "-a", "-F", "MOONGLOW", data.string()};
  const std::vector<std::string> cat{"cat", data.string()};
  std::string count, total;
  uint64_t report = 0;
  Runs searchCpu, catCpu;
  const std::vector<Runs> runs = Alternate(
      c.runs,
      {FourReaders(c, {data}),
       [&] {
         Timing t = Run(grep, true);
         count = t.output.substr(0, t.output.find('\n'));
         return t.seconds;
       },
       [&] {
         Timing t = Run(cat, false);
         catCpu.t.push_back(t.cpu);
         return t.seconds;
       },
       [&] {
         const ScreenRun r = SearchOnce(c.Program("vellora"), dir, {key::kDown, "MOONGLOW"});
         if (!total.empty() && (r.total != total || r.report != report))
           Fail("the report changed between runs: " + r.total);
         total = r.total;
         report = r.report;
         searchCpu.t.push_back(r.cpu);
         return r.seconds;
       }});
  const Runs &readers = runs[0], &greps = runs[1], &cats = runs[2], &search = runs[3];
  const std::string same = SameReport(c, report, [&](const std::string& build) {
    return SearchOnce(build + "/vellora", dir, {key::kDown, "MOONGLOW"}).report;
  });
  Row("title criterion, DISK, " + size + ": search / four readers", Ratio(search, readers), 1.3,
      "search " + search.Text() + ", four readers " + readers.Text());
  Row("title criterion, DISK, " + size + ": search / grep", Ratio(search, greps), 0.8,
      "grep " + greps.Text() + " (" + count + " lines)");
  Row("title criterion, DISK, " + size + ": search / cat", Ratio(search, cats), 1.2,
      "cat " + cats.Text() + "; " + std::to_string(fs::file_size(dir / "MUSIC.DOC")) + " bytes, " +
          total + ", " + same);
  Row("title criterion, DISK, " + size + ": CPU time, search / cat", Ratio(searchCpu, catCpu), 1.5,
      "search " + searchCpu.Text() + ", cat " + catCpu.Text() + " of CPU");
}

void ValueRow(const Context& c, const fs::path& dir) {
  SetIndexing(c, dir, false);
  const std::vector<std::string> keys = {key::kDown, key::kDown, key::kDown,
                                         key::kDown, key::kDown, "59"};
  std::string total;
  uint64_t report = 0;
  const std::vector<Runs> runs =
      Alternate(c.runs, {Cat({dir / "MUSIC.DAT"}), [&] {
                           const ScreenRun r = SearchOnce(c.Program("vellora"), dir, keys);
                           total = r.total;
                           report = r.report;
                           return r.seconds;
                         }});
  const Runs &cats = runs[0], &search = runs[1];
  const std::string same = SameReport(c, report, [&](const std::string& build) {
    return SearchOnce(build + "/vellora", dir, keys).report;
  });
  Row("VALUE at least 59, DISK, 1M: search / cat", Ratio(search, cats), 2.0,
      "search " + search.Text() + ", cat " + cats.Text() + ", " + total + ", " + same);
}

void PageThreeRow(const Context& c, const fs::path& dir) {
  SetIndexing(c, dir, false);
  // Page 3 opens on TIME; LOCATION is five fields down.
  const std::vector<std::string> keys = {key::kPgDn, key::kPgDn, key::kDown, key::kDown,
                                         key::kDown, key::kDown, key::kDown, "SHELF 40"};
  std::string total;
  uint64_t report = 0;
  const std::vector<Runs> runs =
      Alternate(c.runs, {Cat({dir / "MUSIC.DAT", dir / "MUSIC.DA2", dir / "MUSIC.DA3"}), [&] {
                           const ScreenRun r = SearchOnce(c.Program("vellora"), dir, keys);
                           total = r.total;
                           report = r.report;
                           return r.seconds;
                         }});
  const Runs &cats = runs[0], &search = runs[1];
  const std::string same = SameReport(c, report, [&](const std::string& build) {
    return SearchOnce(build + "/vellora", dir, keys).report;
  });
  Row("page-3 LOCATION, PROFESSIONAL, DISK, 1M: search / cat of 3", Ratio(search, cats), 1.5,
      "search " + search.Text() + ", cat " + cats.Text() + ", " + total + ", " + same);
}

// The indexed title search of about 2,400 matches in the 10M catalog
// (every title "LOVE MOONGLOW"), against cat of the data file and the same
// search with the index feature off (the sequential scan).
void IndexedRows(const Context& c, const fs::path& dir) {
  EnsureIndexes(c, dir);
  const std::vector<std::string> keys = {key::kDown, "LOVE MOONGLOW"};
  // The walk ends at its last match asking what to do; Esc ends the search
  // and writes the total.
  auto indexed = [&](const std::string& build) {
    return SearchOnce(build + "/vellora", dir, keys, "key for non-indexed search", {key::kEsc});
  };
  uint64_t walked = 0, scanned = 0;
  std::string total;
  const std::vector<Runs> runs =
      Alternate(c.runs, {Cat({dir / "MUSIC.DAT"}),
                         [&] {
                           SetIndexing(c, dir, true);
                           const ScreenRun r = indexed(c.build);
                           walked = r.report;
                           total = r.total;
                           return r.seconds;
                         },
                         [&] {
                           SetIndexing(c, dir, false);
                           const ScreenRun r = SearchOnce(c.Program("vellora"), dir, keys);
                           scanned = r.report;
                           return r.seconds;
                         }});
  const Runs &cats = runs[0], &walk = runs[1], &scan = runs[2];
  SetIndexing(c, dir, true);
  const std::string same =
      SameReport(c, walked, [&](const std::string& build) { return indexed(build).report; });
  SetIndexing(c, dir, false);
  Row("indexed title search, DISK, 10M: search / cat", Ratio(walk, cats), 0.2,
      "search " + walk.Text() + ", cat " + cats.Text() + ", " + total + ", " + same);
  Row("indexed title search, DISK, 10M: / without the index", Ratio(walk, scan), 1.0,
      "without " + scan.Text() + (walked == scanned ? ", the same report" : ", ANOTHER REPORT"));
  if (walked != scanned) Fail("the indexed search and the scan wrote other reports");
}

// The range listing (F3) of every entry, its report copied by cat, and the
// listing in title order (F4) of the same entries; `sort` of the CSV
// export by its title column beside it.
void ListingRows(const Context& c, const fs::path& dir) {
  EnsureIndexes(c, dir);
  SetIndexing(c, dir, true);
  const uint32_t entries = uint32_t(fs::file_size(dir / "MUSIC.DAT") / 144);
  const fs::path csv = dir / "LISTING.CSV", sorted = dir / "LISTING.SORTED";
  const fs::path copied = dir / "RANGE.DOC", copy = dir / "RANGE.COPY";
  if (Run({c.Program("utility"), "--dir", dir.string(), "--export-csv", csv.string(), "--deleted"},
          false)
          .status != 0)
    Fail("utility --export-csv failed in " + dir.string());
  // The report the cat side copies, written once and settled.
  const ScreenRun first = RangeListingOnce(c.Program("vellora"), dir, entries);
  fs::copy_file(dir / "MUSIC.DOC", copied, fs::copy_options::overwrite_existing);
  Settle({csv, copied});
  uint64_t range = first.report, titles = 0;
  std::string total;
  const std::vector<Runs> runs = Alternate(
      FewRuns(c),
      {[&] {
         const ScreenRun r = RangeListingOnce(c.Program("vellora"), dir, entries);
         if (r.report != range) Fail("the range listing changed between runs");
         return r.seconds;
       },
       [&] {
         const ScreenRun r = TitleListingOnce(c.Program("vellora"), dir);
         titles = r.report;
         total = r.total;
         return r.seconds;
       },
       [&] {
         return Shell("LC_ALL=C sort -t, -k4,4 " + Quote(csv) + " > " + Quote(sorted)).seconds;
       },
       [&] { return Shell("cat " + Quote(copied) + " > " + Quote(copy)).seconds; }});
  const Runs &f3 = runs[0], &f4 = runs[1], &sorts = runs[2], &cats = runs[3];
  const std::string sameRange = SameReport(c, range, [&](const std::string& build) {
    return RangeListingOnce(build + "/vellora", dir, entries).report;
  });
  const std::string sameTitles = SameReport(c, titles, [&](const std::string& build) {
    return TitleListingOnce(build + "/vellora", dir).report;
  });
  Row("range listing (F3), DISK, 1M: listing / cat of its report", Ratio(f3, cats), 3.0,
      "listing " + f3.Text() + ", cat " + cats.Text() + " of " +
          std::to_string(fs::file_size(copied)) + " bytes, " + sameRange);
  Row("title listing (F4), DISK, 1M: listing / range listing", Ratio(f4, f3), 1.5,
      "listing " + f4.Text() + ", " + total + ", " + sameTitles);
  Beside("title listing (F4), DISK, 1M: listing / sort -k4,4", Ratio(f4, sorts),
         "sort " + sorts.Text() + " of the CSV export");
  for (const fs::path& p : {csv, sorted, copied, copy}) fs::remove(p);
  fs::remove(dir / "MUSIC.DOC");
  SetIndexing(c, dir, false);
}

// The utilities program's CSV export of every entry (deleted ones too)
// against cat piping the data files through iconv, and its statistics of a
// PROFESSIONAL catalog against cat of the three data files; all write to
// /dev/null.
void ToolboxRows(const Context& c, const fs::path& collector, const fs::path& professional) {
  auto exportRow = [&](const fs::path& dir, const std::vector<fs::path>& files,
                       const std::string& name, double target) {
    std::string cat = "cat";
    for (const fs::path& f : files) cat += " " + Quote(f);
    const std::vector<Runs> runs =
        Alternate(c.runs, {[&] { return Shell(cat + " | iconv -f CP437 -t UTF-8").seconds; },
                           [&] {
                             Timing t = Run({c.Program("utility"), "--dir", dir.string(),
                                             "--export-csv", "-", "--deleted"},
                                            false);
                             if (t.status != 0)
                               Fail("utility --export-csv failed in " + dir.string());
                             return t.seconds;
                           }});
    const Runs &iconv = runs[0], &exports = runs[1];
    auto written = [&](const std::string& build) {
      const fs::path out = dir / "EXPORT.CSV";
      if (Run({build + "/utility", "--dir", dir.string(), "--export-csv", out.string(),
               "--deleted"},
              false)
              .status != 0)
        Fail("utility --export-csv failed in " + dir.string());
      const uint64_t h = FileHash(out);
      fs::remove(out);
      return h;
    };
    const std::string same = SameReport(c, written(c.build), written);
    Row(name, Ratio(exports, iconv), target,
        "export " + exports.Text() + ", cat | iconv " + iconv.Text() + ", " + same);
  };
  const fs::path pro[] = {professional / "MUSIC.DAT", professional / "MUSIC.DA2",
                          professional / "MUSIC.DA3"};
  exportRow(collector, {collector / "MUSIC.DAT"}, "utility --export-csv, 1M: export / cat | iconv",
            2.0);
  exportRow(professional, {pro[0], pro[1], pro[2]},
            "utility --export-csv, PROFESSIONAL, 1M: / cat of 3 | iconv", 1.0);
  const std::vector<Runs> st = Alternate(
      c.runs,
      {Cat({pro[0], pro[1], pro[2]}), [&] {
         Timing t = Run({c.Program("utility"), "--dir", professional.string(), "--stats"}, false);
         if (t.status != 0) Fail("utility --stats failed in " + professional.string());
         return t.seconds;
       }});
  const Runs &cats = st[0], &stats = st[1];
  Row("utility --stats, PROFESSIONAL, 1M: stats / cat of 3", Ratio(stats, cats), 2.0,
      "stats " + stats.Text() + ", cat " + cats.Text());
}

void RebuildRows(const Context& c, const fs::path& dir, const std::string& size) {
  const fs::path data = dir / "MUSIC.DAT";
  long peakKb = 0;
  std::string hashes;
  const std::vector<Runs> runs =
      Alternate(FewRuns(c), {FourReaders(c, {data}), Cat({data}), [&] {
                               const Timing t = Rebuild(c, dir);
                               peakKb = std::max(peakKb, t.peakKb);
                               std::string h;
                               for (const char* f : kIndexFiles)
                                 h += (h.empty() ? "" : " ") + Hex(FileHash(dir / f));
                               if (!hashes.empty() && h != hashes)
                                 Fail("the index files changed between runs");
                               hashes = h;
                               return t.seconds;
                             }});
  const Runs &readers = runs[0], &cats = runs[1], &rebuild = runs[2];
  if (!c.against.empty()) {
    Rebuild(Context{c.against, c.bench, "", 1}, dir);
    std::string h;
    for (const char* f : kIndexFiles) h += (h.empty() ? "" : " ") + Hex(FileHash(dir / f));
    if (h != hashes) Fail("the other build's rebuild writes other index files");
  }
  Row("utility --rebuild, " + size + ": rebuild / four readers", Ratio(rebuild, readers), 20.0,
      "rebuild " + rebuild.Text() + ", four readers " + readers.Text());
  Row("utility --rebuild, " + size + ": rebuild / cat", Ratio(rebuild, cats), 10.0,
      "cat " + cats.Text());
  const double dataBytes = double(fs::file_size(data));
  Row("utility --rebuild, " + size + ": peak memory / data file", peakKb * 1024.0 / dataBytes, 0.5,
      std::to_string(peakKb / 1024) + " MB; index files " + hashes +
          (c.against.empty() ? "" : ", the same as the other build's"));
  std::vector<fs::path> files;
  for (const char* f : kIndexFiles) files.push_back(dir / f);
  Settle(files);
}

// The rebuild at both sizes, timed in turn, so that both meet the machine
// in the same states.
void RebuildGrowthRow(const Context& c, const fs::path& c1, const fs::path& c10) {
  const std::vector<Runs> runs = Alternate(FewRuns(c), {[&] { return Rebuild(c, c1).seconds; },
                                                        [&] { return Rebuild(c, c10).seconds; }});
  Row("utility --rebuild: time at 10M / time at 1M", Ratio(runs[1], runs[0]), 11.0,
      "1M " + runs[0].Text() + ", 10M " + runs[1].Text());
}

// The columns `sort | uniq -D` reads for the duplicates of a catalog, from
// its CSV export of the entries in use: the catalog numbers, and the titles
// with their artists.
struct DuplicateColumns {
  fs::path numbers, titles;
};

DuplicateColumns MakeDuplicateColumns(const Context& c, const fs::path& dir) {
  const fs::path csv = dir / "DUPLICATES.CSV";
  if (Run({c.Program("utility"), "--dir", dir.string(), "--export-csv", csv.string()}, false)
          .status != 0)
    Fail("utility --export-csv failed in " + dir.string());
  DuplicateColumns d{dir / "NUMBERS.TXT", dir / "TITLES.TXT"};
  // The generator's texts hold no commas, so the columns are cut as they are.
  Shell("tail -n +2 " + Quote(csv) + " | LC_ALL=C cut -d, -f3 > " + Quote(d.numbers));
  Shell("tail -n +2 " + Quote(csv) + " | LC_ALL=C cut -d, -f4,5 > " + Quote(d.titles));
  fs::remove(csv);
  Settle({d.numbers, d.titles});
  return d;
}

double SortUniq(const DuplicateColumns& d) {
  return Shell("LC_ALL=C sort " + Quote(d.numbers) + " | uniq -D; LC_ALL=C sort " +
               Quote(d.titles) + " | uniq -D")
      .seconds;
}

Timing Duplicates(const std::string& build, const fs::path& dir, const std::string& to) {
  Timing t = Run({build + "/utility", "--dir", dir.string(), "--duplicates=" + to}, false);
  if (t.status != 0) Fail("utility --duplicates failed in " + dir.string());
  return t;
}

// --duplicates against sort | uniq -D of both columns.
void DuplicatesRows(const Context& c, const fs::path& dir, const std::string& size) {
  const DuplicateColumns d = MakeDuplicateColumns(c, dir);
  long peakKb = 0;
  const std::vector<Runs> runs = Alternate(FewRuns(c), {[&] { return SortUniq(d); },
                                                        [&] {
                                                          const Timing t =
                                                              Duplicates(c.build, dir, "-");
                                                          peakKb = std::max(peakKb, t.peakKb);
                                                          return t.seconds;
                                                        }});
  const Runs &sorts = runs[0], &dups = runs[1];
  auto written = [&](const std::string& build) {
    const fs::path out = dir / "DUPLICATES.DOC";
    Duplicates(build, dir, out.string());
    const uint64_t h = FileHash(out);
    fs::remove(out);
    return h;
  };
  const std::string same = SameReport(c, written(c.build), written);
  Row("utility --duplicates, " + size + ": / sort | uniq -D", Ratio(dups, sorts), 1.5,
      "duplicates " + dups.Text() + ", sort | uniq -D of both columns " + sorts.Text() + ", " +
          same);
  const double dataBytes = double(fs::file_size(dir / "MUSIC.DAT"));
  Row("utility --duplicates, " + size + ": peak memory / data file", peakKb * 1024.0 / dataBytes,
      0.5, std::to_string(peakKb / 1024) + " MB");
  fs::remove(d.numbers);
  fs::remove(d.titles);
}

void DuplicatesGrowthRow(const Context& c, const fs::path& c1, const fs::path& c10) {
  const std::vector<Runs> runs =
      Alternate(FewRuns(c), {[&] { return Duplicates(c.build, c1, "-").seconds; },
                             [&] { return Duplicates(c.build, c10, "-").seconds; }});
  Row("utility --duplicates: time at 10M / time at 1M", Ratio(runs[1], runs[0]), 11.0,
      "1M " + runs[0].Text() + ", 10M " + runs[1].Text());
}

void CheckRows(const Context& c, const fs::path& dir) {
  EnsureIndexes(c, dir);
  long peakKb = 0;
  std::string found;
  const std::vector<Runs> runs = Alternate(
      FewRuns(c), {[&] { return Rebuild(c, dir).seconds; },
                   [&] {
                     Timing t = Run({c.Program("utility"), "--dir", dir.string(), "--check"}, true);
                     if (t.status != 0) Fail("utility --check found faults");
                     peakKb = std::max(peakKb, t.peakKb);
                     found = t.output;
                     return t.seconds;
                   }});
  const Runs &rebuild = runs[0], &check = runs[1];
  if (!c.against.empty()) {
    Timing t = Run({c.against + "/utility", "--dir", dir.string(), "--check"}, true);
    if (t.output != found) Fail("the other build's check reports otherwise");
  }
  Row("utility --check, 1M: check / rebuild", Ratio(check, rebuild), 1.5,
      "check " + check.Text() + ", rebuild " + rebuild.Text());
  const double dataBytes = double(fs::file_size(dir / "MUSIC.DAT"));
  Row("utility --check, 1M: peak memory / data file", peakKb * 1024.0 / dataBytes, 0.5,
      std::to_string(peakKb / 1024) + " MB");
}

// --backup into a folder of its own against tar cf of the same files, and
// --restore of that snapshot against tar xf of it, each with a sync of
// every file written and of its folder.
void SnapshotRows(const Context& c, const fs::path& dir) {
  EnsureIndexes(c, dir);
  const fs::path snaps = dir.parent_path() / "SNAPSHOTS", tarOut = dir.parent_path() / "TAR";
  const fs::path saved = dir / "BACKUP";  // where a restore saves what it replaces
  fs::remove_all(snaps);
  fs::remove_all(saved);
  auto backup = [&] {
    fs::remove_all(snaps);
    Timing t =
        Run({c.Program("utility"), "--dir", dir.string(), "--backup", snaps.string()}, false);
    if (t.status != 0) Fail("utility --backup failed in " + dir.string());
    return t.seconds;
  };
  backup();
  fs::path snapshot;
  for (const fs::directory_entry& e : fs::directory_iterator(snaps)) snapshot = e.path();
  // The snapshot's members, which tar takes from the catalog's folder.
  Timing list = Run({"tar", "tf", snapshot.string()}, true);
  std::string members, synced;
  {
    std::istringstream in(list.output);
    for (std::string m; std::getline(in, m);) {
      if (m != "MANIFEST" && fs::exists(dir / m)) members += " " + m;
      synced += " " + m;
    }
  }
  const fs::path ownTar = tarOut / "CATALOG.TAR";
  const std::vector<Runs> writes = Alternate(
      FewRuns(c), {[&] {
                     fs::remove_all(tarOut);
                     fs::create_directories(tarOut);
                     return Shell("cd " + Quote(dir) + " && tar cf " + Quote(ownTar) + members +
                                  " && sync " + Quote(ownTar) + " " + Quote(tarOut))
                         .seconds;
                   },
                   backup});
  for (const fs::directory_entry& e : fs::directory_iterator(snaps)) snapshot = e.path();
  const std::vector<Runs> reads = Alternate(
      FewRuns(c),
      {[&] {
         fs::remove_all(tarOut);
         fs::create_directories(tarOut);
         return Shell("cd " + Quote(tarOut) + " && tar xf " + Quote(snapshot) + " && sync" +
                      synced + " .")
             .seconds;
       },
       [&] {
         fs::remove_all(saved);
         Timing t = Run(
             {c.Program("utility"), "--dir", dir.string(), "--restore", snapshot.string()}, false);
         if (t.status != 0) Fail("utility --restore failed in " + dir.string());
         return t.seconds;
       }});
  Row("utility --backup, 1M: backup / tar cf + sync", Ratio(writes[1], writes[0]), 1.2,
      "backup " + writes[1].Text() + ", tar " + writes[0].Text());
  Row("utility --restore, 1M: restore / tar xf + sync", Ratio(reads[1], reads[0]), 1.2,
      "restore " + reads[1].Text() + ", tar " + reads[0].Text());
  fs::remove_all(snaps);
  fs::remove_all(saved);
  fs::remove_all(tarOut);
  std::vector<fs::path> files{dir / "MUSIC.DAT"};
  for (const char* f : kIndexFiles) files.push_back(dir / f);
  Settle(files);
}

std::map<std::string, double> KitFigures(const Context& c, int keys) {
  const int builds = std::max(1, c.runs);
  Timing t = Run({c.bench + "/ndx_bench", std::to_string(keys), std::to_string(builds)}, true);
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
         Timing t = Run({c.Program("utility"), "--dir", dir.string(), "--find", "moon"}, true);
         if (t.status != 0) Fail("utility --find failed in " + dir.string());
         found = std::to_string(std::count(t.output.begin(), t.output.end(), '\n') - 1);
         return t.seconds;
       }});
  const Runs &greps = find[0], &finds = find[1];
  Row("lookup --find moon, 1M: find / grep -c -i -F", Ratio(finds, greps), 1.0,
      "find " + finds.Text() + " (" + found + " entries), grep " + greps.Text() + " (" + lines +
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
  Row("lookup screen, 1M: a keystroke from memory / grep", Ratio(keystrokes, greps), 0.25,
      "keystroke " + keystrokes.Text() + ", keys read once in " +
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
  Settle({loans, lent / "MUSIC.DAT"});
  // Both into a pipe, as a listing is read by whoever asked for it.
  std::string listed;
  const std::vector<Runs> listing = Alternate(
      c.runs, {[&] {
                 return Run({"cat", loans.string()}, true).seconds;
               },
               [&] {
                 Timing t = Run({c.Program("utility"), "--dir", lent.string(), "--loans"}, true);
                 if (t.status != 0) Fail("utility --loans failed in " + lent.string());
                 listed = t.output;
                 return t.seconds;
               }});
  const Runs &cats = listing[0], &lists = listing[1];
  std::string same = "listing " + std::to_string(listed.size()) + " bytes";
  if (!c.against.empty()) {
    if (Run({c.against + "/utility", "--dir", lent.string(), "--loans"}, true).output != listed)
      Fail("the other build's loans listing differs");
    same += ", the same as the other build's";
  }
  Row("utility --loans, 100,000 loans: loans / cat", Ratio(lists, cats), 2.0,
      "loans " + lists.Text() + ", cat " + cats.Text() + " (" +
          std::to_string(fs::file_size(loans)) + " bytes), " + same);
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
    Terminal t({"strace", "-f", "-e", "trace=write", "-o", log.string(), c.Program("vellora"),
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
  c.bench = vellora::ProgramDirectory();
  c.build = c.bench;
  fs::path work = "/tmp/vellora-speed-bench";
  bool ten = true, keep = false;
  std::string only;
  const char* usage =
      "usage: speed_bench [--runs N] [--no-10m] [--keep] [--only GROUPS] [--programs DIR]\n"
      "                   [--against DIR] [DIR]\n";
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
    } else if (a == "--programs" && i + 1 < argc) {
      c.build = fs::absolute(argv[++i]).string();
    } else if (a == "--against" && i + 1 < argc) {
      c.against = fs::absolute(argv[++i]).string();
    } else if (a == "--help") {
      std::cout << usage;
      return 0;
    } else if (!a.empty() && a[0] != '-') {
      work = a;
    } else {
      std::cerr << "speed_bench: unknown option " << a << "\n" << usage;
      return 2;
    }
  }
  fs::create_directories(work);
  std::printf("speed_bench: %d runs a side, work directory %s, load %s\n", c.runs, work.c_str(),
              LoadText().c_str());
  std::printf("%-56s %7s\n", "figure (a ratio of medians)", "ratio");

  auto wanted = [&](const char* group) {
    return only.empty() || only.find("," + std::string(group) + ",") != std::string::npos;
  };
  auto any = [&](std::initializer_list<const char*> groups) {
    for (const char* g : groups)
      if (wanted(g)) return true;
    return false;
  };
  const fs::path c1 = MakeCatalog(work / "C1M", 1'000'000, 1, keep);
  if (any({"writes", "page3", "toolbox"})) {
    const fs::path p1 = MakeCatalog(work / "P1M", 1'000'000, 5, keep);
    if (wanted("writes")) WritesRow(c, p1);
    if (wanted("page3")) PageThreeRow(c, p1);
    if (wanted("toolbox")) ToolboxRows(c, c1, p1);
    if (!keep) fs::remove_all(p1);
  }
  if (wanted("title")) TitleRows(c, c1, "1M");
  if (wanted("value")) ValueRow(c, c1);
  if (wanted("rebuild")) RebuildRows(c, c1, "1M");
  if (wanted("listing")) ListingRows(c, c1);
  if (wanted("check")) CheckRows(c, c1);
  if (wanted("duplicates")) DuplicatesRows(c, c1, "1M");
  if (wanted("snapshot")) SnapshotRows(c, c1);
  if (wanted("lookup")) {
    const fs::path lent = MakeCatalog(work / "L100K", 100'000, 1, keep);
    LookupRows(c, c1, lent);
    if (!keep) fs::remove_all(lent);
  }
  if (ten && any({"title", "rebuild", "indexed", "duplicates"})) {
    const fs::path c10 = MakeCatalog(work / "C10M", 10'000'000, 1, keep);
    if (wanted("title")) TitleRows(c, c10, "10M");
    if (wanted("rebuild")) {
      RebuildRows(c, c10, "10M");
      RebuildGrowthRow(c, c1, c10);
    }
    if (wanted("indexed")) IndexedRows(c, c10);
    if (wanted("duplicates")) {
      DuplicatesRows(c, c10, "10M");
      DuplicatesGrowthRow(c, c1, c10);
    }
    if (!keep) fs::remove_all(c10);
  }
  if (wanted("kit")) KitRows(c);
  if (!keep) fs::remove_all(work);
  std::printf("load %s; %s\n", LoadText().c_str(),
              g_missed ? "some targets MISSED" : "all targets met");
  return g_missed ? 1 : 0;
}
