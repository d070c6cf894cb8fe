// The entry writer on its own, without a session or a screen: the bytes of
// every record it writes, the order of its writes, and the bytes it leaves.
#include "storage/entry_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness/catalog_seed.h"
#include "harness/processes.h"
#include "storage/catalog_files.h"
#include "storage/codec.h"
#include "storage/layout.h"

namespace vellora::storage {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kSingle1 = {0x00, 0x00, 0x00, 0x81};
const Bytes kSingle2 = {0x00, 0x00, 0x00, 0x82};
const Bytes kSpare = {0xAA, 0xBB, 0xCC, 0xDD};

Bytes Slice(const Bytes& file, int length, int record, Field f) {
  auto at = file.begin() + (record - 1) * length + f.offset;
  return Bytes(at, at + f.width);
}

std::string Text(const Bytes& file, int length, int record, Field f) {
  Bytes b = Slice(file, length, record, f);
  return std::string(b.begin(), b.end());
}

// A catalog of one entry at a level, its files open as a start-up leaves
// them. Entry 1 has a note, its own links and a spare link, and its other
// texts were never written (zero bytes); the control file's bytes but the
// level, the count and the newest entry are 0xEE, which no write may change.
class WriterRig {
 public:
  explicit WriterRig(int level)
      : level(level), paths(dir.path.string()), files(paths), names(DeriveFileNames("MUSIC.DAT")) {
    test::CatalogSeed c;
    c.level = level;
    c.entries = {{.title = "FIRST",
                  .note = "OLD NOTE",
                  .spare = {kSpare[0], kSpare[1], kSpare[2], kSpare[3]}}};
    c.companions = false;
    c.controlPatches = test::FillAround(5, control::kRecordLength,
                                        {{control::kCountsRecord, control::kLevelCode},
                                         {control::kCountsRecord, control::kEntryCount},
                                         {control::kNewestRecord, control::kNewestEntry}},
                                        [](size_t) { return uint8_t{0xEE}; });
    c.WriteTo(dir.path);
    Bytes data = c.DataFile();
    std::vector<test::Patch> never;
    for (Field f :
         {catalog::kArtist, catalog::kYearReleased, catalog::kValue, catalog::kCatalogNumber})
      never.push_back({1, f.offset, std::string(size_t(f.width), '\0')});
    test::ApplyPatches(data, catalog::kRecordLength, never);
    test::WriteBytes(dir.path / "MUSIC.DAT", data);
    OpenControlFile(files, names);
    OpenCatalogFile(files, names);
    if (AdvancedLevel(level)) OpenAdvancedFile(files, names);
    if (ProfessionalLevel(level)) OpenProfessionalFile(files, names);
  }

  OpenCatalog Catalog() { return {files, names, level, newest}; }

  Bytes Read(const std::string& name) const {
    std::ifstream in(dir.path / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  size_t Size(const std::string& name) const { return Read(name).size(); }

  int level;
  double newest = 1;
  test::TempDir dir;
  PathResolver paths;
  Files files;
  CatalogNames names;
};

EntryTexts SampleTexts() {
  EntryTexts t;
  t.Set(RecordFile::Catalog, catalog::kTitle, "A TITLE LONGER THAN TWENTY CHARACTERS");
  t.Set(RecordFile::Catalog, catalog::kArtist, "ARTIST");
  t.Set(RecordFile::Catalog, catalog::kCatalogNumber, "CAT-NUMBER-CUT");  // cut to 8
  t.Set(RecordFile::Advanced, advanced::kWriter, "WRITER");
  t.Set(RecordFile::Advanced, advanced::kYearEndChart, "12");
  t.Set(RecordFile::Professional, professional::kLocation, "SHELF 9");
  return t;
}

// Records which files hold what at each step of a write.
class Trace : public EntryWriteSteps {
 public:
  explicit Trace(const WriterRig& r) : rig_(r) {}
  void BeforeCatalogWrite() override { Note("before"); }
  void PageWritten(int page) override { Note("page " + std::to_string(page)); }
  std::vector<std::string> steps;

 private:
  void Note(const std::string& what) {
    steps.push_back(what + ": " + std::to_string(rig_.Size("MUSIC.DAT")) + " " +
                    std::to_string(rig_.Size("MUSIC.DA2")) + " " +
                    std::to_string(rig_.Size("MUSIC.DA3")));
  }
  const WriterRig& rig_;
};

TEST(EntryWriter, NewEntryExtendsTheChainAndWritesThePagesOfItsLevel) {
  struct Case {
    int level;
    std::vector<std::string> steps;  // sizes of DAT, DA2 and DA3 at each step
  } cases[] = {
      {1, {"before: 144 0 0", "page 1: 288 0 0"}},
      {3, {"before: 144 0 0", "page 1: 288 0 0", "page 2: 288 344 0"}},
      {5, {"before: 144 0 0", "page 1: 288 0 0", "page 2: 288 344 0", "page 3: 288 344 94"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    WriterRig rig(c.level);
    const Bytes controlBefore = rig.Read("MUSIC.FRC");
    Trace trace(rig);
    EntryKeys keys = WriteNewEntry(rig.Catalog(), 2, SampleTexts(), &trace);
    EXPECT_EQ(trace.steps, c.steps);
    EXPECT_EQ(rig.newest, 2);
    EXPECT_EQ(keys,
              (EntryKeys{"CAT-NUMB", "A TITLE LONGER THAN ", "ARTIST" + std::string(14, ' ')}));

    const Bytes dat = rig.Read("MUSIC.DAT");
    const int L = catalog::kRecordLength;
    // The former newest points to the new entry; nothing else of it changes.
    EXPECT_EQ(Slice(dat, L, 1, catalog::kNextEntry), kSingle2);
    EXPECT_EQ(Text(dat, L, 1, catalog::kNote), "OLD NOTE" + std::string(27, ' '));
    // The new record: its texts (a field not given is blank), status 2, the
    // links, and the former newest's spare link.
    EXPECT_EQ(Text(dat, L, 2, catalog::kTitle), "A TITLE LONGER THAN TWENTY CHARACTERS   ");
    EXPECT_EQ(Text(dat, L, 2, catalog::kNote), std::string(35, ' '));
    EXPECT_EQ(Text(dat, L, 2, catalog::kCatalogNumber), "CAT-NUMB");
    EXPECT_EQ(Slice(dat, L, 2, catalog::kStatus), (Bytes{2, 0}));
    EXPECT_EQ(Slice(dat, L, 2, catalog::kNextEntry), kSingle2);
    EXPECT_EQ(Slice(dat, L, 2, catalog::kPreviousEntry), kSingle1);
    EXPECT_EQ(Slice(dat, L, 2, catalog::kSpareLink), kSpare);

    // Control record 5 names the new entry; every other control byte stays.
    Bytes control = rig.Read("MUSIC.FRC");
    Bytes want = controlBefore;
    const Bytes newest = {0x00, 0x00, 0x00, 0x82, ' ', ' ', ' ', ' '};
    std::copy(newest.begin(), newest.end(), want.begin() + 4 * control::kRecordLength + 2);
    EXPECT_EQ(control, want);

    if (AdvancedLevel(c.level)) {
      const Bytes da2 = rig.Read("MUSIC.DA2");
      const int A = advanced::kRecordLength;
      EXPECT_EQ(Text(da2, A, 2, advanced::kWriter), "WRITER" + std::string(24, ' '));
      EXPECT_EQ(Text(da2, A, 2, advanced::kLabel), std::string(15, ' '));
      EXPECT_EQ(Slice(da2, A, 2, advanced::kStatus), (Bytes{2, 0}));
      EXPECT_EQ(Text(da2, A, 2, advanced::kYearEndChart), "12   ");
    }
    if (ProfessionalLevel(c.level)) {
      const Bytes da3 = rig.Read("MUSIC.DA3");
      const int P = professional::kRecordLength;
      EXPECT_EQ(Text(da3, P, 2, professional::kLocation), "SHELF 9   ");
      EXPECT_EQ(Slice(da3, P, 2, professional::kStatus), (Bytes{2, 0}));
    }
  }
}

TEST(EntryWriter, RewriteKeepsLinksSpareLinkAndControlFile) {
  WriterRig rig(5);
  const Bytes controlBefore = rig.Read("MUSIC.FRC");
  Bytes want = rig.Read("MUSIC.DAT");
  EntryTexts texts;
  texts.Set(RecordFile::Catalog, catalog::kTitle, "CHANGED");
  texts.Set(RecordFile::Professional, professional::kTime, "3:15");
  EntryKeys keys = RewriteEntry(rig.Catalog(), 1, texts);
  EXPECT_EQ(keys[index_id::kTitle], "CHANGED" + std::string(13, ' '));
  EXPECT_EQ(keys[index_id::kCatalogNumber], std::string(8, ' '));
  EXPECT_EQ(rig.newest, 1);

  std::span<uint8_t> one(want.data(), catalog::kRecordLength);
  PutText(one, catalog::kTitle, "CHANGED");
  for (Field f : {catalog::kArtist, catalog::kYearReleased, catalog::kNote, catalog::kValue,
                  catalog::kCatalogNumber})
    PutText(one, f, "");
  EXPECT_EQ(rig.Read("MUSIC.DAT"), want);
  EXPECT_EQ(rig.Read("MUSIC.FRC"), controlBefore);
  EXPECT_EQ(Text(rig.Read("MUSIC.DA3"), professional::kRecordLength, 1, professional::kTime),
            "3:15 ");
}

TEST(EntryWriter, EntryCountLeavesTheThirdFileOnItsHandle) {
  WriterRig rig(5);
  WriteEntryCount(rig.Catalog(), 42);
  const Bytes control = rig.Read("MUSIC.FRC");
  EXPECT_EQ(Slice(control, control::kRecordLength, 1, control::kLevelCode), (Bytes{5, 0}));
  EXPECT_EQ(Slice(control, control::kRecordLength, 1, control::kEntryCount),
            (Bytes{0, 0, 0, 0, 0, 0, 0x28, 0x86}));
  EXPECT_EQ(Slice(control, control::kRecordLength, 1, {10, 4}), (Bytes(4, 0xEE)));
  // The next page-3 write goes to the third file, not to the control file.
  WriteNewEntry(rig.Catalog(), 2, SampleTexts());
  EXPECT_EQ(rig.Size("MUSIC.DA3"), 2u * professional::kRecordLength);
  EXPECT_EQ(rig.Read("MUSIC.FRC").size(), control.size());
}

namespace appender {

// Entries 2 to 301 (three runs of 100 records), a gap, then 305 deleted
// and 306.
std::vector<std::pair<double, int>> Numbers() {
  std::vector<std::pair<double, int>> out;
  for (int n = 2; n <= 301; ++n) out.push_back({n, status::kInUse});
  out.push_back({305, status::kDeleted});
  out.push_back({306, status::kInUse});
  return out;
}

EntryTexts TextsOf(double n) {
  EntryTexts t = SampleTexts();
  t.Set(RecordFile::Catalog, catalog::kTitle, "TITLE " + std::to_string(int(n)));
  t.Set(RecordFile::Advanced, advanced::kLabel, "LABEL " + std::to_string(int(n) % 7));
  t.Set(RecordFile::Professional, professional::kTime, std::to_string(int(n) % 60));
  return t;
}

}  // namespace appender

TEST(EntryWriter, AppenderLeavesTheBytesOfNewEntriesSavedOneByOneAndDeleted) {
  for (int level : {1, 3, 5}) {
    SCOPED_TRACE(level);
    WriterRig one(level), batch(level);
    std::vector<EntryKeys> keysOne, keysBatch;
    for (auto [n, st] : appender::Numbers()) {
      keysOne.push_back(WriteNewEntry(one.Catalog(), n, appender::TextsOf(n)));
      if (st == status::kDeleted) {  // as the form's deletion mark leaves it
        PutInt16(one.files.Get(kCatalogHandle, uint32_t(n)), catalog::kStatus, st);
        one.files.Put(kCatalogHandle, uint32_t(n));
      }
    }
    {
      OpenCatalog target = batch.Catalog();
      EntryAppender a(target, 100);
      for (auto [n, st] : appender::Numbers())
        keysBatch.push_back(a.Append(n, appender::TextsOf(n), st));
      a.Finish();
    }
    EXPECT_EQ(batch.newest, one.newest);
    EXPECT_EQ(keysBatch, keysOne);
    for (const char* name : {"MUSIC.DAT", "MUSIC.DA2", "MUSIC.DA3", "MUSIC.FRC"})
      EXPECT_TRUE(batch.Read(name) == one.Read(name)) << name;
  }
}

}  // namespace
}  // namespace vellora::storage
