// An import stopped half-way is undone byte for byte by whoever opens the
// catalog next (the storage's settling, the catalog program's start, the
// utilities program), unless the switch of the index set that commits it
// had begun; and a damaged intent is kept, never acted on.
#include "storage/import_intent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "harness/catalog_seed.h"
#include "harness/harness.h"
#include "harness/index_walk.h"
#include "harness/processes.h"
#include "platform/error.h"
#include "storage/codec.h"
#include "storage/entry_writer.h"
#include "storage/index_rebuild.h"
#include "storage/index_set.h"
#include "storage/journal.h"
#include "storage/layout.h"
#include "storage/ndx.h"
#include "storage/records.h"

namespace vellora::storage {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using FileMap = std::map<std::string, Bytes>;

const std::string kUtility = VELLORA_BUILD_DIR "/utility";

FileMap Snapshot(const fs::path& dir) {
  FileMap out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != "MUSIC.LCK") out[e.path().filename()] = test::ReadBytes(e.path());
  return out;
}

// A PROFESSIONAL catalog of five entries with its indexes. Past its last
// entry the data file holds a record whose deletion mark was taken off
// (status 0, texts kept), which an import writes over and an undo must
// give back; the third data file is shorter than the others.
struct Rig {
  test::TempDir d{"vellora-import-intent"};
  PathResolver paths{d.path.string()};
  CatalogNames names = DeriveFileNames("MUSIC.DAT");

  explicit Rig(bool thirdFile = true) {
    test::CatalogSeed c;
    c.level = level::kProfessionalCode;
    c.entries = test::NumberedEntries(5);
    c.entries[4].next = 5;
    c.entries.push_back(
        {.title = "TAKEN BACK", .number = "N6", .status = status::kNone, .next = 0, .previous = 0});
    c.count = 5;
    c.newest = 5;
    c.keys = test::KeyRule::AsKept;
    c.settings = test::SettingsSeed{.indexingFlag = 1};
    c.WriteTo(d.path);
    const std::string earlier = "an earlier loan\n";
    test::WriteBytes(d.path / "MUSIC.LON", Bytes(earlier.begin(), earlier.end()));
    Bytes third = test::ReadBytes(d.path / "MUSIC.DA3");
    third.resize(3 * size_t(professional::kRecordLength));
    if (thirdFile)
      test::WriteBytes(d.path / "MUSIC.DA3", third);
    else
      fs::remove(d.path / "MUSIC.DA3");
  }

  // Records the intent and writes `count` entries after entry 5 through the
  // entry writer as an import does, its keys journaled and added; then
  // stops, as a kill would, before committing.
  void WriteHalfAnImport(int count) {
    RecordImportIntent(paths, names, {level::kProfessionalCode, 6, false, {"MUSIC.LON"}});
    Files files(paths);
    OpenCatalogFile(files, names);
    OpenAdvancedFile(files, names);
    OpenProfessionalFile(files, names);
    double newest = 5;
    const OpenCatalog target{files, names, level::kProfessionalCode, newest};
    EntryAppender appender(target, 4);
    std::vector<KeyIntent> intents;
    for (int i = 0; i < count; ++i) {
      EntryTexts texts;
      texts.Set(RecordFile::Catalog, catalog::kTitle, "IMPORTED " + std::to_string(i));
      texts.Set(RecordFile::Catalog, catalog::kCatalogNumber, "I" + std::to_string(i));
      texts.Set(RecordFile::Professional, professional::kLocation, "SHELF");
      KeyIntent in;
      in.entry = uint32_t(6 + i);
      in.newKeys = appender.Append(6 + i, texts);
      intents.push_back(in);
    }
    appender.Finish();
    WriteEntryCount(target, 5 + count);
    // A loan of one of them, appended to the loans file.
    Bytes loans = test::ReadBytes(d.path / "MUSIC.LON");
    const std::string line = "LENT 6 TO ANN\n";
    loans.insert(loans.end(), line.begin(), line.end());
    test::WriteBytes(d.path / "MUSIC.LON", loans);
    AppendIntents(paths, names, intents);
    ndx::Kit kit;
    auto indexes = IndexFileNames(names.catalogFileName);
    for (int k = 0; k < 3; ++k) {
      int16_t h = 0, r = 0;
      kit.OpenIndex(h, r, paths.Resolve((*indexes)[k]), 0, 0, 0, 0, 0, ndx::kOpenExisting);
      ASSERT_EQ(r, 0);
      for (const KeyIntent& in : intents) {
        // Blank keys are left out, as the import leaves them out.
        if (TrimRight(in.newKeys[size_t(k)]).empty()) continue;
        kit.AddKey(h, r, in.newKeys[size_t(k)], int32_t(in.entry));
        ASSERT_EQ(r, 0);
      }
      kit.CloseIndex(h, r);
    }
  }

  test::IndexKeys Keys(int k) const {
    auto indexes = IndexFileNames(names.catalogFileName);
    test::IndexKeys keys = test::WalkIndexFile(d.path / (*indexes)[size_t(k)]);
    std::sort(keys.begin(), keys.end());
    return keys;
  }
};

// The ways a program that opens the catalog settles it.
struct Opener {
  const char* name;
  std::function<void(Rig&)> open;
  bool makesMissingFiles = false;  // opens the catalog's files, making them
};
const std::vector<Opener>& Openers() {
  static const std::vector<Opener> list = {
      {"recovery in storage", [](Rig& r) { RecoverCatalog(r.paths, r.names); }},
      {"the catalog program's start",
       [](Rig& r) {
         test::HarnessOptions o;
         o.dir = r.d.path.string();
         test::Harness h(o);
         EXPECT_NE(h.Row(5).find("<1> Make New Entries"), std::string::npos);
         h.Stop();
       },
       true},
      {"the utilities program",
       [](Rig& r) {
         EXPECT_EQ(test::RunTool({kUtility, "--dir", r.d.path.string(), "--index", "on"}).status,
                   0);
       }},
  };
  return list;
}

TEST(ImportIntent, AnImportStoppedHalfWayIsUndoneByteForByteByEitherProgram) {
  for (bool thirdFile : {true, false}) {
    for (const Opener& o : Openers()) {
      SCOPED_TRACE(std::string(o.name) + (thirdFile ? "" : ", no third data file before"));
      Rig rig(thirdFile);
      const FileMap before = Snapshot(rig.d.path);
      std::array<test::IndexKeys, 3> keysBefore;
      for (int k = 0; k < 3; ++k) keysBefore[size_t(k)] = rig.Keys(k);
      rig.WriteHalfAnImport(10);
      ASSERT_NE(Snapshot(rig.d.path), before);
      // Temporaries of an intent and a marker that were never renamed.
      for (const char* stray : {"MUSIC.IMP.tmpQ7ZK2M4X9A", "MUSIC.SET.tmp0RT5WV8BNC"})
        test::WriteBytes(rig.d.path / stray, {1});
      o.open(rig);
      FileMap after = Snapshot(rig.d.path);
      for (const auto& [name, bytes] : before) {
        if (name.size() > 4 && name.substr(name.size() - 4) == ".NDX") continue;
        EXPECT_EQ(after[name], bytes) << name;
      }
      for (int k = 0; k < 3; ++k) EXPECT_EQ(rig.Keys(k), keysBefore[size_t(k)]) << "index " << k;
      for (const char* gone :
           {"MUSIC.IMP", "MUSIC.JNL", "MUSIC.IMP.tmpQ7ZK2M4X9A", "MUSIC.SET.tmp0RT5WV8BNC"})
        EXPECT_FALSE(fs::exists(rig.d.path / gone)) << gone;
      // Undone, the third data file is gone again; a start that opens the
      // catalog then makes it empty, as for any catalog without one.
      if (!thirdFile && o.makesMissingFiles)
        EXPECT_EQ(fs::file_size(rig.d.path / "MUSIC.DA3"), 0u);
      else
        EXPECT_EQ(fs::exists(rig.d.path / "MUSIC.DA3"), thirdFile);
    }
  }
}

TEST(ImportIntent, UndoingAgainChangesNothingAndADamagedIntentIsKept) {
  Rig rig;
  const FileMap before = Snapshot(rig.d.path);
  rig.WriteHalfAnImport(3);
  const Bytes intent = test::ReadBytes(rig.d.path / "MUSIC.IMP");
  // Stopped in the middle of an undo, the undo is done again from the start.
  ASSERT_EQ(UndoImport(rig.paths, rig.names), 0);
  test::WriteBytes(rig.d.path / "MUSIC.IMP", intent);
  ASSERT_EQ(UndoImport(rig.paths, rig.names), 0);
  FileMap after = Snapshot(rig.d.path);
  for (const char* name : {"MUSIC.DAT", "MUSIC.DA2", "MUSIC.DA3", "MUSIC.FRC"})
    EXPECT_EQ(after[name], before.at(name)) << name;

  // One byte changed: nothing is done and the intent stays.
  Rig damaged;
  damaged.WriteHalfAnImport(3);
  const FileMap half = Snapshot(damaged.d.path);
  Bytes bad = test::ReadBytes(damaged.d.path / "MUSIC.IMP");
  bad[bad.size() / 2] ^= 1;
  test::WriteBytes(damaged.d.path / "MUSIC.IMP", bad);
  EXPECT_EQ(UndoImport(damaged.paths, damaged.names), EBADMSG);
  FileMap now = Snapshot(damaged.d.path);
  now.erase("MUSIC.IMP");
  FileMap expected = half;
  expected.erase("MUSIC.IMP");
  EXPECT_EQ(now, expected);
  EXPECT_TRUE(fs::exists(damaged.d.path / "MUSIC.IMP"));
  // A second import is refused while it is there.
  EXPECT_THROW(RecordImportIntent(damaged.paths, damaged.names, {5, 9, false, {}}), PlatformError);
}

TEST(ImportIntent, TheSwitchThatCommitsAnImportKeepsItWhereverItStopped) {
  // Stopped with the marker written: some new index files renamed in,
  // perhaps the intent removed already. A marker that does not name the
  // import is another rebuild's: the import is undone.
  struct Case {
    const char* stop;
    bool commits;
    int renamed;
    bool intentLeft;
    bool kept;
  } cases[] = {
      {"after the marker", true, 0, true, true},
      {"after two renames", true, 2, true, true},
      {"after the intent was removed", true, 3, false, true},
      {"a marker of another rebuild", false, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stop);
    Rig rig;
    const FileMap before = Snapshot(rig.d.path);
    rig.WriteHalfAnImport(4);
    // The new set holds the import's keys: a copy of the indexes as they
    // now stand, under the temporary names, the marker naming them.
    const std::array<std::string, 3> files = {"MUSICX01.NDX", "MUSICX02.NDX", "MUSICX03.NDX"};
    std::string marker;
    for (int k = 0; k < 3; ++k) {
      const std::string temp = "MUSICX0" + std::to_string(k + 1) + ".NEW";
      marker += temp + " " + files[size_t(k)] + "\n";
      if (k >= c.renamed) fs::copy_file(rig.d.path / files[size_t(k)], rig.d.path / temp);
    }
    if (c.commits) marker += "commits MUSIC.IMP\n";
    test::WriteBytes(rig.d.path / "MUSIC.SET", Bytes(marker.begin(), marker.end()));
    fs::remove(rig.d.path / "MUSIC.JNL");  // a bulk import journals no keys
    if (!c.intentLeft) fs::remove(rig.d.path / "MUSIC.IMP");
    const FileMap half = Snapshot(rig.d.path);
    RecoverCatalog(rig.paths, rig.names);
    const FileMap after = Snapshot(rig.d.path);
    for (const char* gone : {"MUSIC.IMP", "MUSIC.SET", "MUSICX01.NEW", "MUSICX03.NEW"})
      EXPECT_FALSE(fs::exists(rig.d.path / gone)) << gone;
    for (const char* name : {"MUSIC.DAT", "MUSIC.DA2", "MUSIC.DA3", "MUSIC.FRC"})
      EXPECT_EQ(after.at(name), c.kept ? half.at(name) : before.at(name)) << name;
  }
}

TEST(ImportIntent, TheIntentKeepsTheDataFilesModeAndIsNeverWrittenThroughALink) {
  Rig rig;
  fs::permissions(rig.d.path / "MUSIC.DAT", fs::perms(0600));
  test::TempDir outside{"vellora-outside"};
  test::WriteBytes(outside.path / "victim", {'v'});
  fs::create_symlink(outside.path / "victim", rig.d.path / "MUSIC.IMP");
  // A link at the intent's name is no intent: it is replaced, and the file
  // it points at is untouched.
  RecordImportIntent(rig.paths, rig.names, {5, 6, false, {}});
  EXPECT_EQ(test::ReadBytes(outside.path / "victim"), Bytes{'v'});
  EXPECT_FALSE(fs::is_symlink(rig.d.path / "MUSIC.IMP"));
  EXPECT_EQ(fs::status(rig.d.path / "MUSIC.IMP").permissions() & fs::perms::all, fs::perms(0600));
}

}  // namespace
}  // namespace vellora::storage
