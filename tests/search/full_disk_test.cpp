// A report written to a disk that fills up: the failure shows at once as
// the disk-full screen, the scan goes no further, no end of search, total
// or report end follows it, and the program ends with a failing status.
// The report goes to a real small file system (a tmpfs of its own) where
// the machine lets the test mount one, otherwise to a file limited in size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "harness/processes.h"
#include "search/search_fixture.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

// Where the report goes (drive A): a tmpfs whose free room is set before
// each search, or where none can be mounted a folder whose files may not
// grow past that room.
class ReportDisk {
 public:
  explicit ReportDisk(const fs::path& where) : disk_(where, 64 << 20) {}
  ~ReportDisk() { Unlimit(); }
  const fs::path& dir() const { return disk_.dir; }

  // Leaves about `room` bytes that a file may take: the disk is filled up
  // to that, or every file of the process limited to it.
  void LeaveRoom(uint64_t room) {
    for (const auto& e : fs::directory_iterator(dir())) fs::remove_all(e.path());
    if (!disk_.mounted) {
      rlimit lim{room, RLIM_INFINITY};
      std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
      limited_ = ::setrlimit(RLIMIT_FSIZE, &lim) == 0;
      return;
    }
    struct statvfs st {};
    ASSERT_EQ(::statvfs(dir().c_str(), &st), 0);
    const uint64_t free = uint64_t(st.f_bavail) * st.f_frsize;
    ASSERT_GT(free, room);
    const int fd = ::open((dir() / "FILLER").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const std::string chunk(1 << 20, 'f');
    for (uint64_t left = free - room; left > 0;) {
      const ssize_t w = ::write(fd, chunk.data(), std::min<uint64_t>(left, chunk.size()));
      if (w <= 0) break;
      left -= uint64_t(w);
    }
    ::close(fd);
  }
  void Unlimit() {
    if (!limited_) return;
    rlimit lim{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    limited_ = false;
  }

 private:
  SmallDisk disk_;
  bool limited_ = false;
};

constexpr int kEntries = 40000;

// Every entry has the same title and is worth 1; with `keys`, the index
// files hold them.
CatalogSeed Everything(KeyRule keys, int entries) {
  CatalogSeed c = SearchCatalog(keys);
  c.entries.reserve(size_t(entries));
  for (int k = 1; k <= entries; ++k)
    c.entries.push_back({.title = "RAIN", .artist = "THE BAND", .value = "1", .number = "R-1"});
  return c;
}

bool DiskFullShown(Harness& h) { return h.Text(1, 2, 18) == "Your disk is full."; }

// How a report is begun on the search screen, in its output mode, up to the
// file-name prompt.
struct Way {
  const char* name;
  const CatalogSeed* catalog;
  std::string keys;  // each string typed in turn
  std::vector<std::string> steps;
};

// Starts the program on the way's catalog, the report file on drive A.
std::unique_ptr<Harness> AtFileName(const Way& way, int mode, const ReportDisk& disk) {
  HarnessOptions options;
  options.start = false;
  auto h = std::make_unique<Harness>(options);
  way.catalog->WriteTo(h->dir());
  h->paths().MapDrive('A', disk.dir().string());
  h->Start();
  h->Type("3");
  h->Type(way.keys);
  PickMode(*h, mode);
  for (const std::string& step : way.steps) h->Type(step);
  EXPECT_EQ(h->Text(11, 50, 21), "use for this report: ") << h->Dump();
  return h;
}

TEST(FullDisk, AReportThatFillsTheDiskIsStoppedAtOnceAndNothingAfterSaysDone) {
  TempDir work{"vellora-full-report"};
  ReportDisk disk(work.path / "disk");
  const CatalogSeed plain = Everything(KeyRule::None, kEntries);
  const CatalogSeed indexed = Everything(KeyRule::InUse, 4000);
  const std::string end = std::to_string(kEntries);
  // Every entry in use passes a value criterion of 0 (the scan sifts whole
  // blocks and reports in passing) and a title criterion (the indexed
  // search walks the title index).
  const Way scan{"scan", &plain, "{Down}{Down}{Down}{Down}{Down}0", {"{F6}"}};
  const Way index{"indexed search", &indexed, "{Down}RAIN", {"{F6}"}};
  const Way range{"range listing", &plain, "", {"{F3}", "1{Enter}", end + "{Enter}"}};

  struct Case {
    const char* name;
    const Way& way;
    int mode;
    // The room left on the disk, as a share of the whole report (neither:
    // the disk is full before the search), or in bytes.
    double share;
    uint64_t bytes;
    // Typed after the file name.
    std::string keys;
  } cases[] = {
      {"full before the header", scan, kDisk, 0, 0, ""},
      {"full before the header", scan, kLineDsk, 0, 0, ""},
      {"inside a block", scan, kDisk, 0.3, 0, ""},
      {"inside a block", scan, kLineDsk, 0.3, 0, ""},
      {"in the last block", scan, kDisk, 0.995, 0, ""},
      {"in the last block", scan, kLineDsk, 0.995, 0, ""},
      // Keys typed ahead are taken one at each entry and one at each load:
      // F8 comes at entry 201. The disk takes the header (and the report
      // up to entry 1 shown at a pause) but not the 200 entries gathered
      // by then, which are too few to be handed to the writer before the
      // key acts, so the failure comes at the key and never earlier.
      {"at a pause", scan, kDisk, 0, 4 << 10, std::string(400, 'x') + "{F8}"},
      // A pause at entry 1 shows the report so far; Esc at entry 201.
      {"after a pause, at Esc", scan, kDisk, 0, 4 << 10, "{F8}y" + std::string(400, 'x') + "{Esc}"},
      {"full before the header", index, kDisk, 0, 0, ""},
      {"halfway", index, kLineDsk, 0.5, 0, ""},
      {"at the end of the index", index, kDisk, 0.995, 0, ""},
      {"halfway", range, kDisk, 0.5, 0, ""},
      {"at the end of the listing", range, kLineDsk, 0.995, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.way.name) + ", " + (c.mode == kDisk ? "DISK" : "LINE - DSK") + ", " +
                 c.name);
    uint64_t room = c.bytes;
    if (c.share > 0) {
      // The whole report, written where there is room.
      auto h = AtFileName(c.way, c.mode, disk);
      h->Type("{Enter}");
      ASSERT_TRUE(SearchEnded(*h) || h->Text(20, 48, 26) == "NO OTHER MATCHES IN INDEX." ||
                  h->Text(16, 48, 14) == "END OF LISTING")
          << h->Dump();
      room = uint64_t(double(h->FileBytes("MUSIC.DOC").size()) * c.share);
    }
    auto h = AtFileName(c.way, c.mode, disk);
    disk.LeaveRoom(room);
    h->Type("A:REPORT{Enter}" + c.keys);
    disk.Unlimit();
    // The disk-full text over rows 1 to 6, and below it no sign that the
    // search or the report went on or ended.
    EXPECT_TRUE(DiskFullShown(*h)) << h->Dump();
    EXPECT_NE(h->Text(18, 48, 22), "NO OTHER MATCHES FOUND") << h->Dump();
    EXPECT_NE(h->Text(19, 48, 12), "TOTAL VALUE:") << h->Dump();
    EXPECT_NE(h->Text(20, 48, 26), "NO OTHER MATCHES IN INDEX.") << h->Dump();
    EXPECT_NE(h->Text(16, 48, 14), "END OF LISTING") << h->Dump();
    EXPECT_NE(h->Text(25, 25, 16), "Push any key... ") << h->Dump();
    if (room == 0) {
      EXPECT_EQ(h->session().load.valueTotal, 0) << "no entry was reported";
    }
    for (const auto& e : fs::directory_iterator(disk.dir())) {
      if (e.path().filename() == "FILLER") continue;
      // Only a report put in place to be looked at (at a pause) stays.
      EXPECT_EQ(e.path().filename(), "REPORT.DOC");
      const Bytes b = ReadBytes(e.path());
      EXPECT_EQ(std::string(b.begin(), b.end()).find("TOTAL VALUE:"), std::string::npos);
    }
    h->Type("k");  // the one error screen, then the start-up pass
    EXPECT_EQ(h->Text(18, 30, 18), "Select a function:") << h->Dump();
    h->Type("{Esc}");
    ASSERT_TRUE(h->finished());
    EXPECT_EQ(h->exitStatus(), 1);
  }
}

}  // namespace
}  // namespace vellora::test
