// A catalog at the format's limit: entry numbers up to 16,777,216, whose
// records lie past the 2 GB offset of a sparse data file. The last number
// is saved, rebuilt into the indexes, found by the indexed search and by a
// scan, and edited; after it no new entry starts and nothing of one is
// written.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "harness/catalog_seed.h"
#include "harness/index_walk.h"
#include "search/search_fixture.h"
#include "storage/catalog_files.h"
#include "storage/index_rebuild.h"
#include "storage/records.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
namespace cat = storage::catalog;

constexpr uint32_t kLast = 16777216;  // 2^24
static_assert(double(kLast) == cat::kMaxEntryNumber);

// A data record in use: its catalog number, title and links, every other
// text blank.
Bytes Record(const std::string& number, const std::string& title, double next, double previous) {
  const CatalogSeed one{
      .entries = {{.title = title, .number = number, .next = next, .previous = previous}}};
  return one.DataRecord(1);
}

void PutRecordAt(const fs::path& file, uint32_t n, const Bytes& r) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, r.data(), r.size(), off_t(n - 1) * cat::kRecordLength), ssize_t(r.size()));
  ::close(fd);
}

// Record n read on its own (the harness's reader takes in the whole file).
Bytes RecordAt(const fs::path& file, uint32_t n) {
  Bytes r(cat::kRecordLength, 0);
  const int fd = ::open(file.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::pread(fd, r.data(), r.size(), off_t(n - 1) * cat::kRecordLength), ssize_t(r.size()));
  ::close(fd);
  return r;
}

bool Holds(const IndexKeys& keys, const std::string& key, int entry) {
  for (const auto& [k, n] : keys)
    if (k == key && n == entry) return true;
  return false;
}

TEST(LargeCatalog, WorksUpToTheLastEntryNumberAndThenRefusesNewEntries) {
  HarnessOptions notStarted;
  notStarted.start = false;
  auto h = std::make_unique<Harness>(notStarted);
  // The control file counts 16,777,215 entries, the newest of them the last;
  // indexing is on in the settings, and the data file is written below.
  const CatalogSeed files{
      .count = kLast - 1, .newest = kLast - 1, .settings = SettingsSeed{.indexingFlag = 1}};
  files.WriteTo(h->dir());
  const fs::path data = h->dir() / "MUSIC.DAT";
  // Entries 1 and 16,777,215 in use, the records between them never written.
  PutRecordAt(data, 1, Record("FIRST", "FIRST TITLE", 2, 1));
  PutRecordAt(data, kLast - 1, Record("NEARLY", "NEARLY THE LAST", kLast - 1, kLast - 2));
  ASSERT_GT(fs::file_size(data), uint64_t{1} << 31);

  // The rebuild reads past 2 GB and keys the high entry number exactly.
  PathResolver paths(h->dir().string());
  storage::RebuildResult built =
      storage::RebuildIndexes(paths, storage::DeriveFileNames("MUSIC.DAT"), nullptr);
  ASSERT_EQ(built.result, 0);
  EXPECT_EQ(built.entries, 2u);
  EXPECT_TRUE(Holds(WalkIndexFile(h->dir() / "MUSICX02.NDX"), "NEARLY THE LAST", kLast - 1));

  h->Start();
  h->Type("1");
  EXPECT_EQ(h->session().shell.currentEntry, kLast);
  h->Type("LAST{Down}THE VERY LAST{Down}{Down}1999{F5}");
  // The save linked entry 16,777,216 after 16,777,215, each number exact.
  Bytes last = RecordAt(data, kLast);
  EXPECT_EQ(storage::TrimRight(storage::GetText(last, cat::kTitle)), "THE VERY LAST");
  EXPECT_EQ(storage::GetSingle(last, cat::kPreviousEntry), kLast - 1);
  EXPECT_EQ(storage::GetSingle(last, cat::kNextEntry), kLast);
  EXPECT_EQ(storage::GetSingle(RecordAt(data, kLast - 1), cat::kNextEntry), kLast);
  EXPECT_EQ(storage::GetSingle(h->Record("MUSIC.FRC", storage::control::kRecordLength, 5),
                               storage::control::kNewestEntry),
            kLast);
  EXPECT_TRUE(Holds(WalkIndexFile(h->dir() / "MUSICX02.NDX"), "THE VERY LAST", kLast));

  // The next new entry would need number 16,777,217: the catalog is full.
  EXPECT_EQ(h->Text(5, 10, 20), "THE CATALOG IS FULL.") << h->Dump();
  EXPECT_EQ(h->Text(7, 10, 57), "IT HOLDS 16,777,216 ENTRIES, THE MOST A CATALOG CAN HOLD.");
  EXPECT_EQ(h->Text(9, 10, 26), "NO NEW ENTRY CAN BE ADDED.");
  EXPECT_EQ(h->Text(10, 12, 25), "Push any key for menu... ");
  EXPECT_EQ(fs::file_size(data), uint64_t{kLast} * cat::kRecordLength);
  h->Type("x");
  EXPECT_NE(h->Row(5).find("<1> Make New Entries"), std::string::npos) << h->Dump();
  // The count stands at the full catalog's, whatever the stored value was.
  EXPECT_EQ(h->session().shell.entryCount, kLast);

  // Starting a new entry again writes nothing at all.
  const Bytes control = h->FileBytes("MUSIC.FRC");
  h->Type("1");
  EXPECT_EQ(h->Text(5, 10, 20), "THE CATALOG IS FULL.") << h->Dump();
  h->Type("x");
  EXPECT_EQ(fs::file_size(data), uint64_t{kLast} * cat::kRecordLength);
  EXPECT_EQ(h->FileBytes("MUSIC.FRC"), control);
  EXPECT_EQ(RecordAt(data, kLast), last);

  // The indexed search (title) and a scan through every record before it
  // (year) reach the last entry and load it.
  for (const auto& criterion : {std::pair<int, std::string>{slot::kTitle, "THE VERY"},
                                std::pair<int, std::string>{slot::kYearReleased, "1999"}}) {
    SCOPED_TRACE(criterion.second);
    h->Type("3");
    h->Type(Page1Keys({criterion}));
    h->Type("{F6}");
    EXPECT_EQ(h->session().shell.currentEntry, kLast) << h->Dump();
    EXPECT_EQ(h->Text(6, 8, 13), "THE VERY LAST") << h->Dump();
    h->Type("{Esc}");
  }

  // Editing the last entry rewrites it in place and moves its keys.
  h->Type("2");
  h->Type(std::to_string(kLast) + "{Enter}");
  ASSERT_EQ(h->Text(6, 8, 13), "THE VERY LAST") << h->Dump();
  h->Type("{Down}EDITED AT LAST{F5}");
  h->Stop();
  EXPECT_EQ(storage::TrimRight(storage::GetText(RecordAt(data, kLast), cat::kTitle)),
            "EDITED AT LAST");
  const IndexKeys titles = WalkIndexFile(h->dir() / "MUSICX02.NDX");
  EXPECT_TRUE(Holds(titles, "EDITED AT LAST", kLast));
  EXPECT_FALSE(Holds(titles, "THE VERY LAST", kLast));
  EXPECT_EQ(fs::file_size(data), uint64_t{kLast} * cat::kRecordLength);
}

}  // namespace
}  // namespace vellora::test
