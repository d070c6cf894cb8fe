// Record and text files: creation, records past the end, writing past the
// end, the read-ahead block, handles, names and the error codes raised.
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness/processes.h"
#include "harness/thread_faults.h"
#include "platform/error.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const PlatformError& e) {
    return e.code();
  }
  return 0;
}

class FilesTest : public testing::Test {
 protected:
  FilesTest() {
    std::string tmpl = (fs::temp_directory_path() / "vellora-files-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp");
    dir = buf.data();
    paths = std::make_unique<PathResolver>(dir.string());
    files = std::make_unique<Files>(*paths);
  }
  ~FilesTest() override {
    files.reset();
    fs::permissions(dir, fs::perms::owner_all);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string Bytes(const std::string& name) const {
    std::ifstream in(dir / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Sets the record buffer of `handle` to `fill` repeated and writes record n.
  void PutFilled(int handle, uint32_t n, char fill) {
    auto b = files->Buffer(handle);
    std::fill(b.begin(), b.end(), static_cast<uint8_t>(fill));
    files->Put(handle, n);
  }
  std::string GetText(int handle, uint32_t n) {
    auto b = files->Get(handle, n);
    return std::string(b.begin(), b.end());
  }

  fs::path dir;
  std::unique_ptr<PathResolver> paths;
  std::unique_ptr<Files> files;
};

TEST_F(FilesTest, OpeningAMissingFileCreatesItEmptyUnderItsTrimmedName) {
  files->OpenRecord(1, "MUSIC.DAT     ", 144);
  EXPECT_TRUE(fs::exists(dir / "MUSIC.DAT"));
  EXPECT_EQ(fs::file_size(dir / "MUSIC.DAT"), 0u);
  EXPECT_EQ(files->NameOf(1), "MUSIC.DAT");
  EXPECT_TRUE(files->IsOpen(1));
  files->Close(1);
  EXPECT_FALSE(files->IsOpen(1));
  files->Close(1);  // closing an empty handle is harmless
  files->Close(2);
}

TEST_F(FilesTest, ARecordPastTheEndReadsAsZeroBytes) {
  files->OpenRecord(3, "QUIRAN.FRC", 22);
  PutFilled(3, 1, 'A');
  // The buffer still holds record 1's bytes; record 2 must not show them.
  EXPECT_EQ(GetText(3, 2), std::string(22, '\0'));
  EXPECT_EQ(GetText(3, 1), std::string(22, 'A'));
  EXPECT_EQ(GetText(3, 500), std::string(22, '\0'));
  EXPECT_EQ(fs::file_size(dir / "QUIRAN.FRC"), 22u);  // reading does not extend
}

TEST_F(FilesTest, WritingPastTheEndLeavesZeroRecordsBetween) {
  files->OpenRecord(3, "MUSIC.FRC", 14);
  PutFilled(3, 5, 'N');
  files->Close(3);
  EXPECT_EQ(Bytes("MUSIC.FRC"), std::string(4 * 14, '\0') + std::string(14, 'N'));
  files->OpenRecord(3, "MUSIC.FRC", 14);
  for (uint32_t n = 1; n <= 4; ++n) EXPECT_EQ(GetText(3, n), std::string(14, '\0')) << n;
  EXPECT_EQ(GetText(3, 5), std::string(14, 'N'));
}

TEST_F(FilesTest, ReadAheadStaysConsistentWithWrites) {
  files->OpenRecord(1, "MUSIC.DAT", 144);
  for (uint32_t n = 1; n <= 6; ++n) PutFilled(1, n, static_cast<char>('a' + n - 1));
  // Reading in order fills the read-ahead block from record 2 on.
  EXPECT_EQ(GetText(1, 1), std::string(144, 'a'));
  EXPECT_EQ(GetText(1, 2), std::string(144, 'b'));
  EXPECT_EQ(GetText(1, 3), std::string(144, 'c'));
  // Rewrite one record inside the block, one at the end of the file and one
  // past it; every read afterwards shows the new bytes.
  PutFilled(1, 4, 'X');
  PutFilled(1, 6, 'Y');
  PutFilled(1, 9, 'Z');
  EXPECT_EQ(GetText(1, 4), std::string(144, 'X'));
  EXPECT_EQ(GetText(1, 5), std::string(144, 'e'));
  EXPECT_EQ(GetText(1, 6), std::string(144, 'Y'));
  EXPECT_EQ(GetText(1, 7), std::string(144, '\0'));
  EXPECT_EQ(GetText(1, 8), std::string(144, '\0'));
  EXPECT_EQ(GetText(1, 9), std::string(144, 'Z'));
  EXPECT_EQ(GetText(1, 2), std::string(144, 'b'));
  // A read-modify-write of a record read from the block keeps its other bytes.
  auto rec = files->Get(1, 3);
  rec[0] = '!';
  files->Put(1, 3);
  EXPECT_EQ(GetText(1, 3), "!" + std::string(143, 'c'));
  files->Close(1);
  EXPECT_EQ(Bytes("MUSIC.DAT").substr(2 * 144, 144), "!" + std::string(143, 'c'));
}

// Reads that run through several read-ahead blocks, some served from the
// block read in the background, must give every record as stored, also
// after records of the block read ahead were rewritten.
TEST_F(FilesTest, ReadsThroughManyBlocksGiveEveryRecordAsStored) {
  const test::ThreadFaults watch(test::ThreadFaults::Fault::kNone);
  constexpr uint32_t kRecords = 6000;  // a little over three blocks of 144-byte records
  auto stamp = [](uint32_t n) {
    std::string r(144, static_cast<char>('A' + n % 26));
    std::memcpy(r.data(), &n, sizeof n);
    return r;
  };
  {
    std::ofstream out(dir / "MUSIC.DAT", std::ios::binary);
    for (uint32_t n = 1; n <= kRecords; ++n) out << stamp(n);
  }
  struct Pattern {
    const char* name;
    uint32_t step;  // records passed over between reads, plus one
    enum { Get, Peek, Run } way;
  };
  const Pattern patterns[] = {
      {"Get in order", 1, Pattern::Get},    {"Get every 37th", 37, Pattern::Get},
      {"Peek in order", 1, Pattern::Peek},  {"Peek every 400th", 400, Pattern::Peek},
      {"runs of 1000", 1000, Pattern::Run},
  };
  for (const Pattern& p : patterns) {
    SCOPED_TRACE(p.name);
    files->OpenRecord(1, "MUSIC.DAT", 144);
    for (uint32_t n = 1; n <= kRecords + 50; n += p.step) {
      const std::string want = n <= kRecords ? stamp(n) : std::string(144, '\0');
      if (p.way == Pattern::Run) {
        auto run = files->PeekRun(1, n, p.step);
        ASSERT_EQ(run.size() % 144, 0u);
        for (size_t i = 0; i < run.size() / 144; ++i) {
          const uint32_t m = n + static_cast<uint32_t>(i);
          ASSERT_EQ(std::string(run.begin() + i * 144, run.begin() + (i + 1) * 144),
                    m <= kRecords ? stamp(m) : std::string(144, '\0'))
              << m;
        }
        n += static_cast<uint32_t>(run.size() / 144) - p.step;
        continue;
      }
      auto rec =
          p.way == Pattern::Get ? std::span<const uint8_t>(files->Get(1, n)) : files->Peek(1, n);
      ASSERT_EQ(std::string(rec.begin(), rec.end()), want) << n;
    }
    files->Close(1);
  }
  // Records of the blocks after the one in use, rewritten (one by one or as
  // a run) after they were read in the background, read back as written.
  files->OpenRecord(1, "MUSIC.DAT", 144);
  std::map<uint32_t, std::string> rewritten;
  const std::string y(144, 'y');
  const std::function<void()> writes[] = {
      [&] {
        PutFilled(1, 1900, 'x');
        rewritten[1900] = std::string(144, 'x');
      },
      [&] {
        files->PutRun(1, 4000,
                      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(y.data()), 144));
        rewritten[4000] = y;
      },
  };
  for (const std::function<void()>& write : writes) {
    files->PeekRun(1, 1, 10);
    // The background reads finish first.
    watch.WaitUntilIdle("vellora-read");
    write();
    for (uint32_t n = 1800; n <= 4100; ++n)
      ASSERT_EQ(GetText(1, n), rewritten.count(n) ? rewritten[n] : stamp(n)) << n;
  }
  // Closing with a block still being read, then reading again, is safe.
  files->PeekRun(1, 1, 10);
  files->Close(1);
  files->OpenRecord(1, "MUSIC.DAT", 144);
  EXPECT_EQ(GetText(1, 5000), stamp(5000));
}

// A sifter picks the same records wherever a block was sifted (on the
// reading thread or when first used), sees records rewritten since, and a
// new key sifts anew.
TEST_F(FilesTest, SiftedRunsPickExactlyTheRecordsTheSifterKeeps) {
  const test::ThreadFaults watch(test::ThreadFaults::Fault::kNone);
  constexpr uint32_t kRecords = 6000;
  std::vector<char> first(kRecords + 1, 'a');
  for (uint32_t n : {1u, 2u, 1820u, 1821u, 3000u, 5999u, 6000u}) first[n] = 'x';
  {
    std::ofstream out(dir / "MUSIC.DAT", std::ios::binary);
    for (uint32_t n = 1; n <= kRecords; ++n)
      out << std::string(1, first[n]) + std::string(143, '-');
  }
  auto pickFirst = [](char wanted) {
    return [wanted](std::span<const uint8_t> block, size_t len, std::vector<uint32_t>& picked) {
      for (size_t i = 0; i * len < block.size(); ++i)
        if (block[i * len] == wanted) picked.push_back(static_cast<uint32_t>(i));
    };
  };
  auto expected = [&](char wanted, uint32_t from) {
    std::vector<uint32_t> want;
    for (uint32_t n = from; n <= kRecords; ++n)
      if (first[n] == wanted) want.push_back(n);
    return want;
  };
  // Runs from `from` to the end, `step` records at most at a time.
  auto picks = [&](uint32_t from, uint32_t step) {
    std::vector<uint32_t> got;
    for (uint32_t n = from; n <= kRecords;) {
      Files::SiftedRun run = files->PeekSifted(1, n, std::min(step, kRecords - n + 1));
      got.insert(got.end(), run.picked.begin(), run.picked.end());
      n += static_cast<uint32_t>(run.records.size() / 144);
    }
    return got;
  };
  files->OpenRecord(1, "MUSIC.DAT", 144);
  files->SetSifter(1, "x", pickFirst('x'));
  EXPECT_EQ(picks(1, 5000), expected('x', 1));
  EXPECT_EQ(picks(1, 7), expected('x', 1));
  EXPECT_EQ(picks(1500, 5000), expected('x', 1500));
  // Records rewritten in the block in use and in the one after it.
  files->PeekSifted(1, 1, 1);
  watch.WaitUntilIdle("vellora-read");
  PutFilled(1, 10, 'x');
  PutFilled(1, 2000, 'x');
  PutFilled(1, 1821, 'a');
  first[10] = first[2000] = 'x';
  first[1821] = 'a';
  EXPECT_EQ(picks(1, 5000), expected('x', 1));
  files->SetSifter(1, "a", pickFirst('a'));
  EXPECT_EQ(picks(1, 5000), expected('a', 1));
  files->SetSifter(1, "", {});
  EXPECT_TRUE(files->PeekSifted(1, 1, 100).picked.empty());
}

TEST_F(FilesTest, ARunOfRecordsIsWrittenWholeAndReadBackPastTheReadAhead) {
  files->OpenRecord(1, "MUSIC.DAT", 144);
  for (uint32_t n = 1; n <= 4; ++n) PutFilled(1, n, 'o');
  EXPECT_EQ(GetText(1, 1), std::string(144, 'o'));
  EXPECT_EQ(GetText(1, 2), std::string(144, 'o'));  // read-ahead block from here on
  // Records 3 to 6: inside the block, at its end and past the file's end.
  std::string run =
      std::string(144, 'p') + std::string(144, 'q') + std::string(144, 'r') + std::string(144, 's');
  files->PutRun(1, 3,
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(run.data()), run.size()));
  EXPECT_EQ(GetText(1, 3), std::string(144, 'p'));
  EXPECT_EQ(GetText(1, 6), std::string(144, 's'));
  EXPECT_EQ(GetText(1, 2), std::string(144, 'o'));
  files->PutRun(1, 9, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(run.data()), 144));
  EXPECT_EQ(GetText(1, 8), std::string(144, '\0'));
  files->Close(1);
  EXPECT_EQ(Bytes("MUSIC.DAT"),
            std::string(2 * 144, 'o') + run + std::string(2 * 144, '\0') + std::string(144, 'p'));
  EXPECT_EQ(CodeOf([&] { files->PutRun(1, 1, {}); }), err::kBadFileNumber);
}

TEST_F(FilesTest, TextFilesReplaceTheOldFileAndWriteLines) {
  {
    std::ofstream old(dir / "MUSIC.DOC");
    old << "old report that must go\n";
  }
  files->OpenText(4, "MUSIC.DOC");
  files->WriteLine(4, "ENTRY 1");
  files->WriteLine(4, "\xB2\xB2");  // code page 437 shade blocks
  files->WriteFormFeed(4);
  files->WriteLine(4, {"ENTRY", " ", "2"});
  files->WriteLine(4, {"A", "\xB2", "B"});
  files->Close(4);
  EXPECT_EQ(Bytes("MUSIC.DOC"),
            "ENTRY 1\n\xE2\x96\x93\xE2\x96\x93\n\f\nENTRY 2\nA\xE2\x96\x93"
            "B\n");
}

// A report file follows the output rule: an earlier report stays whole
// until the new one is looked at or closed (and stays when the new one
// fails), a link is followed to its target, and a FIFO with a reader or a
// character device is written through, never replaced.
TEST_F(FilesTest, TextFilesFollowTheOutputRule) {
  {
    std::ofstream(dir / "OLD.DOC") << "the earlier report\n";
    fs::permissions(dir / "OLD.DOC", fs::perms(0640));
    files->OpenText(4, "OLD.DOC");
    files->WriteLine(4, "NEW LINE");
    EXPECT_EQ(Bytes("OLD.DOC"), "the earlier report\n");
    files->FlushText(4);  // looked at: it stands with what is written so far
    EXPECT_EQ(Bytes("OLD.DOC"), "NEW LINE\n");
    files->WriteLine(4, "MORE");
    files->Close(4);
    EXPECT_EQ(Bytes("OLD.DOC"), "NEW LINE\nMORE\n");
    EXPECT_EQ(fs::status(dir / "OLD.DOC").permissions() & fs::perms::all, fs::perms(0640));
  }
  {
    fs::create_directory(dir / "elsewhere");
    std::ofstream(dir / "elsewhere" / "kept.txt") << "old\n";
    fs::create_symlink("elsewhere/kept.txt", dir / "LINK.DOC");
    files->OpenText(4, "LINK.DOC");
    files->WriteLine(4, "THROUGH THE LINK");
    files->Close(4);
    EXPECT_TRUE(fs::is_symlink(dir / "LINK.DOC"));
    EXPECT_EQ(Bytes("elsewhere/kept.txt"), "THROUGH THE LINK\n");
  }
  {
    ASSERT_EQ(::mkfifo((dir / "PIPE.DOC").c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] {
      std::ifstream in(dir / "PIPE.DOC", std::ios::binary);
      got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    files->OpenText(4, "PIPE.DOC");
    for (int i = 0; i < 5000; ++i) files->WriteLine(4, "LINE " + std::to_string(i));
    files->Close(4);
    reader.join();
    EXPECT_EQ(got.size(), 5000u * 6 + 4 * 4000 + 3 * 900 + 2 * 90 + 10);
    EXPECT_EQ(got.substr(0, 14), "LINE 0\nLINE 1\n");
    struct stat st;
    ASSERT_EQ(::lstat((dir / "PIPE.DOC").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
  {
    paths->MapDrive('D', "/dev");
    files->OpenText(4, "D:NULL");
    files->WriteLine(4, "DISCARDED");
    files->Close(4);
    struct stat st;
    ASSERT_EQ(::lstat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"OLD.DOC", "LINK.DOC", "PIPE.DOC", "elsewhere"}));
}

TEST_F(FilesTest, AReportThatFillsTheDiskLeavesTheEarlierOneWhole) {
  const fs::path disk = dir / "disk";
  const test::SmallDisk small(disk, 128 << 10);
  if (!small.mounted) GTEST_SKIP() << "no small file system can be mounted here";
  std::ofstream(disk / "MUSIC.DOC") << "the earlier report\n";
  paths->MapDrive('E', disk.string());
  files->OpenText(4, "E:MUSIC.DOC");
  const std::string line(200, 'X');
  EXPECT_EQ(CodeOf([&] {
              for (int i = 0; i < 2000; ++i) files->WriteLine(4, line);
              files->Close(4);
            }),
            err::kDiskFull);
  files->Close(4);
  EXPECT_EQ(Bytes("disk/MUSIC.DOC"), "the earlier report\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(disk), fs::directory_iterator()), 1);
}

// An item of four parts, and a formatter that makes two lines of it: its
// first three parts (plain ASCII), gathered in memory the formatter holds
// and formed here in more room than they need, and its fourth (code page
// 437) alone.
struct FourParts {
  std::array<std::string, 4> parts;
};

LineFormatter<FourParts> TwoLines() {
  return [line = std::string()](const FourParts& item, LineOut& out) mutable {
    line.clear();
    for (int i = 0; i < 3; ++i) line += item.parts[size_t(i)];
    char* const room = out.Room(line.size() + 100);
    char* at = std::copy(line.begin(), line.end(), room);
    *at++ = '\n';
    out.Keep(at);
    out.Line({item.parts[3]});
  };
}

// Many lines are written in pieces while more are gathered, lines written
// as they are among lines formed in the background; whether the file is
// flushed and read while open or closed, it holds every line in order.
TEST_F(FilesTest, ManyTextLinesArriveWholeAndInOrder) {
  for (bool flushOnly : {true, false}) {
    files->OpenText(4, "MUSIC.DOC");
    files->FormLinesWith(4, TwoLines());
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
      const std::string number = std::to_string(i), dots(size_t(i % 70), '.');
      const std::string line = "LINE " + number + dots;
      // Runs of formed items of every length between the lines.
      if (i % 7 < i % 5) {
        files->WriteFormed(4, FourParts{{"LINE ", number, dots, "\xB2"}});
        expected += line + "\n\xE2\x96\x93\n";
      } else {
        files->WriteLine(4, line);
        expected += line + "\n";
      }
      if (i % 5000 == 4999) files->WriteFormFeed(4), expected += "\f\n";
    }
    if (flushOnly) {
      files->FlushText(4);
      EXPECT_EQ(Bytes("MUSIC.DOC"), expected) << "flushed";
    }
    files->Close(4);
    EXPECT_EQ(Bytes("MUSIC.DOC"), expected) << (flushOnly ? "flushed, then closed" : "closed");
  }
}

TEST_F(FilesTest, MisusedHandlesRaiseTheirCodes) {
  files->OpenText(4, "MUSIC.DOC");
  files->OpenRecord(1, "MUSIC.DAT", 144);
  struct Case {
    const char* name;
    std::function<void()> op;
    int code;
  } cases[] = {
      {"handle 0", [&] { files->OpenRecord(0, "X.DAT", 10); }, err::kBadFileNumber},
      {"handle 5", [&] { files->Get(5, 1); }, err::kBadFileNumber},
      {"read of a closed handle", [&] { files->Get(2, 1); }, err::kBadFileNumber},
      {"write of a closed handle", [&] { files->Put(2, 1); }, err::kBadFileNumber},
      {"record read of a text file", [&] { files->Get(4, 1); }, err::kBadFileMode},
      {"line written to a record file", [&] { files->WriteLine(1, "x"); }, err::kBadFileMode},
      {"record 0", [&] { files->Get(1, 0); }, err::kBadRecordNumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodeOf(c.op), c.code);
  }
}

TEST_F(FilesTest, NamesThatCannotBeOpenedRaiseTheirCodes) {
  fs::create_directory(dir / "SUB.DAT");
  paths->MapDrive('B', (dir / "missing").string());
  paths->MapDrive('c', dir.string());
  struct Case {
    const char* name;
    int code;
  } cases[] = {
      {"A:JAZZ.DAT", err::kDiskNotReady},     // drive without a mapping
      {"B:JAZZ.DAT", err::kDiskNotReady},     // drive mapped to a missing directory
      {"NODIR/JAZZ.DAT", err::kBadFileName},  // no directories in a name
      {"     ", err::kBadFileName},
      {"C:", err::kBadFileName},
      {"SUB.DAT", err::kPathFileAccess},  // a directory, not a file
      {"c:JAZZ.DAT", 0},                  // drive letters in either case
      {"C:ROCK.DAT", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodeOf([&] { files->OpenRecord(1, c.name, 144); }), c.code);
  }
  EXPECT_TRUE(fs::exists(dir / "JAZZ.DAT"));
  EXPECT_TRUE(fs::exists(dir / "ROCK.DAT"));
}

// Names find files whatever the case of their letters, as on the systems
// catalogs come from; a new file is made in capitals, and where two differ
// only in case the one in capitals wins.
TEST_F(FilesTest, NamesFindFilesInAnyCase) {
  fs::create_directory(dir / "a");
  paths->MapDrive('A', (dir / "a").string());
  struct Case {
    const char* label;
    std::vector<std::string> existing;  // relative to the catalog directory
    const char* name;
    const char* resolved;  // relative to the catalog directory
  } cases[] = {
      {"lower case on disk", {"jazz.dat"}, "JAZZ.DAT", "jazz.dat"},
      {"mixed case on disk", {"Jazz.Dat"}, "JAZZ.DAT", "Jazz.Dat"},
      {"lower case asked", {"JAZZ.DAT"}, "jazz.dat", "JAZZ.DAT"},
      {"capitals win", {"jazz.dat", "JAZZ.DAT", "Jazz.dat"}, "jazz.dat", "JAZZ.DAT"},
      {"most capitals next", {"jazz.dat", "Jazz.dat"}, "JAZZ.DAT", "Jazz.dat"},
      {"new files in capitals", {"rock.dat"}, "jazz.dat", "JAZZ.DAT"},
      {"on a drive", {"a/tapes.dat"}, "A:TAPES.DAT", "a/tapes.dat"},
      {"a name longer is another file", {"jazz.dat2"}, "JAZZ.DAT", "JAZZ.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const std::string& e : c.existing) std::ofstream(dir / e) << "x";
    EXPECT_EQ(paths->Resolve(c.name), (dir / c.resolved).string());
    for (const std::string& e : c.existing) fs::remove(dir / e);
  }
  // Opening uses the file that is there and leaves no second one.
  std::ofstream(dir / "music.dat") << std::string(144, 'M');
  files->OpenRecord(1, "MUSIC.DAT", 144);
  EXPECT_EQ(GetText(1, 1), std::string(144, 'M'));
  EXPECT_FALSE(fs::exists(dir / "MUSIC.DAT"));
}

TEST_F(FilesTest, AReadOnlyDirectoryRaises70) {
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  int probe = ::open((dir / "PROBE").c_str(), O_WRONLY | O_CREAT, 0644);
  if (probe >= 0) {
    ::close(probe);
    fs::remove(dir / "PROBE");
    GTEST_SKIP() << "running with rights that ignore directory permissions (root)";
  }
  EXPECT_EQ(CodeOf([&] { files->OpenRecord(3, "QUIRAN.FRC", 22); }), err::kWriteProtected);
  EXPECT_EQ(CodeOf([&] { files->OpenText(4, "MUSIC.DOC"); }), err::kWriteProtected);
}

TEST_F(FilesTest, AFullDiskRaises61) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  paths->MapDrive('D', "/dev");
  // Lines may be gathered, or written while more are gathered; by the next
  // flush or the close at the latest the failure must show.
  struct Case {
    const char* name;
    int lines;
    bool flush;
    bool formed;  // the lines formed in the background
  };
  for (const Case& c :
       {Case{"one line, closed", 1, false, false}, Case{"one line, flushed", 1, true, false},
        Case{"lines written behind, closed", 3000, false, false},
        Case{"lines written behind, flushed", 3000, true, false},
        Case{"one formed, closed", 1, false, true},
        Case{"formed behind, flushed", 3000, true, true},
        Case{"formed behind, closed", 3000, false, true},
        Case{"more pieces formed behind than are written at once", 20000, false, true}}) {
    files->OpenText(4, "D:full");
    files->FormLinesWith(4, TwoLines());
    const std::string x(60, 'x');
    const FourParts parts{{x, "", "", x}};
    EXPECT_EQ(CodeOf([&] {
                for (int i = 0; i < c.lines; ++i) {
                  if (c.formed)
                    files->WriteFormed(4, parts);
                  else
                    files->WriteLine(4, x);
                }
                if (c.flush)
                  files->FlushText(4);
                else
                  files->Close(4);
              }),
              err::kDiskFull)
        << c.name;
    EXPECT_EQ(CodeOf([&] { files->Close(4); }), 0) << c.name;
    EXPECT_FALSE(files->IsOpen(4)) << c.name;
  }
}

// What a sifter throws on a reading thread is raised where its block is
// used, as the same failure of the block sifted here is, and the file
// reads on afterwards.
TEST_F(FilesTest, ASiftersFailureIsRaisedWhereItsBlockIsUsed) {
  constexpr uint32_t kRecords = 6000;  // a little over three blocks
  {
    std::ofstream out(dir / "MUSIC.DAT", std::ios::binary);
    for (uint32_t n = 1; n <= kRecords; ++n)
      out << std::string(1, n == 4000 ? 'x' : 'a') + std::string(143, '-');
  }
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::function<bool(const std::exception_ptr&)> is;
  };
  auto isError = [](const std::exception_ptr& e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::runtime_error& x) {
      return std::string(x.what()) == "bad record";
    } catch (...) {
    }
    return false;
  };
  auto isBadAlloc = [](const std::exception_ptr& e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      return true;
    } catch (...) {
    }
    return false;
  };
  const Case cases[] = {
      {"an error", [] { throw std::runtime_error("bad record"); }, isError},
      {"no memory", [] { throw std::bad_alloc(); }, isBadAlloc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files->OpenRecord(1, "MUSIC.DAT", 144);
    files->SetSifter(
        1, "x",
        [fail = c.fail](std::span<const uint8_t> block, size_t len, std::vector<uint32_t>&) {
          for (size_t i = 0; i * len < block.size(); ++i)
            if (block[i * len] == 'x') fail();
        });
    std::exception_ptr raised;
    uint32_t reached = 1;
    try {
      while (reached <= kRecords)
        reached += uint32_t(files->PeekSifted(1, reached, kRecords).records.size() / 144);
    } catch (...) {
      raised = std::current_exception();
    }
    ASSERT_TRUE(raised);
    EXPECT_TRUE(c.is(raised));
    EXPECT_LT(reached, 4000u) << "raised at the block that holds the record";
    EXPECT_GT(reached, 1u) << "the blocks before it were used";
    files->SetSifter(1, "", {});
    EXPECT_EQ(GetText(1, 4000), "x" + std::string(143, '-'));
    files->Close(1);
  }
}

// What a formatter throws on a forming thread, and a write that fails on
// the writing thread, are raised on the writer's thread by the next flush
// or the close, as the same failure here would be (memory running out as
// the code of its errno); the close frees the handle all the same.
TEST_F(FilesTest, FailuresOfTheFormingAndWritingThreadsAreRaisedOnTheWriter) {
  struct Case {
    const char* name;
    test::ThreadFaults::Fault fault;  // made on the writing thread
    bool formatterThrows, formatterOutOfMemory, flush;
    int code;  // the code raised, or -1 for the formatter's own error
  };
  using Fault = test::ThreadFaults::Fault;
  for (const Case& c : {
           Case{"formatter error, closed", Fault::kNone, true, false, false, -1},
           Case{"formatter error, flushed", Fault::kNone, true, false, true, -1},
           Case{"formatter out of memory, closed", Fault::kNone, false, true, false,
                CodeForErrno(ENOMEM)},
           Case{"writer fails, closed", Fault::kMediaError, false, false, false, err::kMediaError},
           Case{"writer fails, flushed", Fault::kMediaError, false, false, true, err::kMediaError},
       }) {
    SCOPED_TRACE(c.name);
    const test::ThreadFaults faults(c.fault, "vellora-write");
    files->OpenText(4, "MUSIC.DOC");
    files->FormLinesWith<int>(4, [c](const int& item, LineOut& out) {
      if (item == 5000 && c.formatterThrows) throw std::runtime_error("bad item");
      if (item == 5000 && c.formatterOutOfMemory) throw std::bad_alloc();
      out.Line({"ITEM ", std::to_string(item)});
    });
    std::string raised;
    int code = 0;
    try {
      // Pieces of several items are formed and written behind.
      for (int i = 0; i < 100000; ++i) files->WriteFormed(4, i);
      if (c.flush) files->FlushText(4);
      files->Close(4);
    } catch (const PlatformError& e) {
      code = e.code();
    } catch (const std::runtime_error& e) {
      raised = e.what();
      code = -1;
    }
    EXPECT_EQ(code, c.code);
    if (c.code == -1) {
      EXPECT_EQ(raised, "bad item");
    }
    EXPECT_EQ(CodeOf([&] { files->Close(4); }), 0);
    EXPECT_FALSE(files->IsOpen(4));
  }
}

// A write that failed behind the writer is held until the writer asks for
// it, and raised once.
TEST_F(FilesTest, AWriteThatFailedBehindIsRaisedWhenAskedFor) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  paths->MapDrive('D', "/dev");
  files->OpenText(4, "D:full");
  EXPECT_EQ(CodeOf([&] { files->RaiseWriteFailure(4); }), 0);
  // More than one piece: the first is written behind.
  for (int i = 0; i < 5000; ++i) files->WriteLine(4, std::string(70, 'x'));
  int code = 0;
  while ((code = CodeOf([&] { files->RaiseWriteFailure(4); })) == 0) std::this_thread::yield();
  EXPECT_EQ(code, err::kDiskFull);
  EXPECT_EQ(CodeOf([&] { files->RaiseWriteFailure(4); }), 0) << "raised once";
  EXPECT_FALSE(files->IsOpen(4)) << "the failure ended the file";
  EXPECT_EQ(CodeOf([&] { files->RaiseWriteFailure(1); }), 0) << "no text file there";
}

// Lines written out are on the disk at once, a failure raised there, but a
// file that replaces another is put in place only at a flush or the close.
TEST_F(FilesTest, LinesWrittenOutAreOnTheDiskButNotYetInPlace) {
  std::ofstream(dir / "MUSIC.DOC") << "the earlier report\n";
  files->OpenText(4, "MUSIC.DOC");
  files->WriteLine(4, "HEADER");
  files->WriteOutText(4);
  EXPECT_EQ(Bytes("MUSIC.DOC"), "the earlier report\n");
  files->Close(4);
  EXPECT_EQ(Bytes("MUSIC.DOC"), "HEADER\n");
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  paths->MapDrive('D', "/dev");
  files->OpenText(4, "D:full");
  files->WriteLine(4, "HEADER");
  EXPECT_EQ(CodeOf([&] { files->WriteOutText(4); }), err::kDiskFull);
  EXPECT_FALSE(files->IsOpen(4)) << "the failure ended the file";
}

// With no thread to be had, blocks are read and sifted and lines formed
// and written here, with the same results.
TEST_F(FilesTest, WithNoThreadsEverythingIsDoneHere) {
  const test::ThreadFaults faults(test::ThreadFaults::Fault::kNoThreads);
  constexpr uint32_t kRecords = 6000;
  {
    std::ofstream out(dir / "MUSIC.DAT", std::ios::binary);
    for (uint32_t n = 1; n <= kRecords; ++n)
      out << std::string(1, n % 7 == 0 ? 'x' : 'a') + std::string(143, '-');
  }
  files->OpenRecord(1, "MUSIC.DAT", 144);
  files->SetSifter(1, "x",
                   [](std::span<const uint8_t> block, size_t len, std::vector<uint32_t>& picked) {
                     for (size_t i = 0; i * len < block.size(); ++i)
                       if (block[i * len] == 'x') picked.push_back(uint32_t(i));
                   });
  std::vector<uint32_t> picked;
  for (uint32_t n = 1; n <= kRecords;) {
    SiftedRun run = files->PeekSifted(1, n, kRecords - n + 1);
    picked.insert(picked.end(), run.picked.begin(), run.picked.end());
    n += uint32_t(run.records.size() / 144);
  }
  EXPECT_EQ(picked.size(), kRecords / 7);
  EXPECT_EQ(picked.back(), kRecords / 7 * 7);

  files->OpenText(4, "MUSIC.DOC");
  files->FormLinesWith(4, TwoLines());
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    files->WriteFormed(4, FourParts{{"LINE ", std::to_string(i), "", "\xB2"}});
    expected += "LINE " + std::to_string(i) + "\n\xE2\x96\x93\n";
  }
  files->Close(4);
  EXPECT_EQ(Bytes("MUSIC.DOC"), expected);
  EXPECT_GT(faults.made(), 0);
}

TEST(CodeForErrno, FailuresATestCannotProduceMapToTheirCodes) {
  struct Case {
    int errnoValue;
    bool pathMissing;
    int code;
  } cases[] = {
      {EACCES, false, err::kWriteProtected}, {EROFS, false, err::kWriteProtected},
      {ENOENT, false, err::kFileNotFound},   {ENOENT, true, err::kPathNotFound},
      {EIO, false, err::kMediaError},        {ENOSPC, false, err::kDiskFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "errno " << c.errnoValue);
    EXPECT_EQ(CodeForErrno(c.errnoValue, c.pathMissing), c.code);
  }
}

}  // namespace
}  // namespace vellora
