// The utility's safety functions: the check finds each kind of fault and
// nothing on a sound catalog, repair leaves only what needs a person and the
// catalog program goes on working, snapshots bring back every byte and a
// damaged snapshot changes nothing; the command line's exit statuses and
// the screen options in a terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "catalog_gen.h"
#include "harness/harness.h"
#include "harness/processes.h"
#include "session/session.h"
#include "storage/catalog_lock.h"
#include "storage/codec.h"
#include "storage/index_rebuild.h"
#include "storage/layout.h"
#include "storage/ndx.h"
#include "storage/restore_set.h"
#include "toolbox/backup.h"
#include "toolbox/check.h"
#include "toolbox/repair.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
namespace cat = storage::catalog;
using toolbox::FindingKind;
using Bytes = std::vector<uint8_t>;

const std::string kUtility = VELLORA_BUILD_DIR "/utility";

void Patch(const fs::path& p, size_t offset, const Bytes& bytes) {
  Bytes b = ReadBytes(p);
  ASSERT_LE(offset + bytes.size(), b.size()) << p;
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
  WriteBytes(p, b);
}

// The bytes of one field of data record n.
void PatchField(const fs::path& dat, uint32_t n, storage::Field f, const std::string& text) {
  Bytes field(static_cast<size_t>(f.width));
  storage::PutText(field, {0, f.width}, text);
  Patch(dat, (n - 1) * size_t(cat::kRecordLength) + size_t(f.offset), field);
}

void PatchSingle(const fs::path& p, size_t offset, double v) {
  auto b = storage::EncodeMbfSingle(v);
  Patch(p, offset, Bytes(b.begin(), b.end()));
}

// Every regular file of a directory (not its subfolders) with its bytes.
std::map<std::string, Bytes> Files(const fs::path& dir) {
  std::map<std::string, Bytes> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().filename().string()] = ReadBytes(e.path());
  return out;
}

size_t CountIn(const fs::path& dir) {
  if (!fs::exists(dir)) return 0;
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// A sound catalog of generated entries (some deleted) with its indexes and
// the index feature on.
struct SoundCatalog {
  explicit SoundCatalog(uint32_t entries = 30, int level = 1) {
    tools::CatalogPlan plan;
    plan.dir = dir.path.string();
    plan.entries = entries;
    plan.level = level;
    plan.deleteEvery = 4;
    tools::WriteCatalog(plan);
    Rebuild();
    vellora::Files files(paths);
    storage::WriteIndexingFlag(files, true);
  }
  void Rebuild() {
    storage::RebuildResult r =
        storage::RebuildIndexes(paths, storage::DeriveFileNames("MUSIC.DAT"), nullptr);
    ASSERT_EQ(r.result, 0);
  }
  toolbox::Catalog Open() const { return toolbox::OpenCurrentCatalog(paths); }
  fs::path operator/(const std::string& name) const { return dir.path / name; }

  TempDir dir{"vellora-safety"};
  PathResolver paths{dir.path.string()};
};

using Seen = std::tuple<FindingKind, std::string, uint32_t>;

std::multiset<Seen> Kinds(const toolbox::CheckReport& r) {
  std::multiset<Seen> out;
  for (const toolbox::Finding& f : r.findings) out.insert({f.kind, f.file, f.entry});
  return out;
}

std::string Listing(const toolbox::CheckReport& r) {
  std::string s;
  for (const toolbox::Finding& f : r.findings) s += toolbox::FindingText(f) + "\n";
  return s;
}

// ===========================================================================
// Check

TEST(Check, SoundCatalogsHaveNoFindings) {
  for (int level : {1, 3, 5}) {
    SCOPED_TRACE(level);
    SoundCatalog c(200, level);
    toolbox::CheckReport r = toolbox::CheckCatalog(c.Open());
    ASSERT_TRUE(r.checked) << r.error;
    EXPECT_EQ(r.records, 200u);
    EXPECT_EQ(r.entries, 200u);  // deleted entries are entries too
    EXPECT_EQ(r.total(), 0u) << Listing(r);
    EXPECT_EQ(r.ExitStatus(), 0);
  }
  // A catalog never used: no files at all but the directory.
  TempDir empty;
  PathResolver paths(empty.path.string());
  toolbox::CheckReport r = toolbox::CheckCatalog(toolbox::OpenCurrentCatalog(paths));
  ASSERT_TRUE(r.checked) << r.error;
  EXPECT_EQ(r.total(), 0u) << Listing(r);
  EXPECT_EQ(CountIn(empty.path), 0u);  // and the check created nothing
}

// One fault of each kind, seeded into a sound catalog of 30 entries.
struct Seeded : SoundCatalog {
  Seeded() {
    const fs::path dat = *this / "MUSIC.DAT";
    // Before the indexes are built, so it has no keys: an odd status.
    Patch(dat, 6 * size_t(cat::kRecordLength) + cat::kStatus.offset, {4, 0});  // entry 7
    Rebuild();
    PatchField(dat, 3, cat::kValue, "12,50");
    PatchField(dat, 4, cat::kYearReleased, "19X5");
    // Entry 10 links on to 12 instead of 11.
    PatchSingle(dat, 9 * size_t(cat::kRecordLength) + cat::kNextEntry.offset, 12);
    // The control file: a count one short, the newest entry one early and
    // a few bytes past its last record.
    const fs::path frc = *this / "MUSIC.FRC";
    Bytes count(8);
    auto d = storage::EncodeMbfDouble(29);
    std::copy(d.begin(), d.end(), count.begin());
    Patch(frc, storage::control::kEntryCount.offset, count);
    PatchSingle(frc,
                4 * size_t(storage::control::kRecordLength) + storage::control::kNewestEntry.offset,
                29);
    Bytes ctl = ReadBytes(frc);
    ctl.insert(ctl.end(), {1, 2, 3});
    WriteBytes(frc, ctl);
    // The catalog-number index: entry 5's key taken out, entry 6's number
    // changed after it was indexed, a key for a record past the end, and
    // its first two keys swapped.
    {
      ndx::Kit kit;
      int16_t h = 0, res = 0;
      kit.OpenIndex(h, res, (*this / "MUSICX01.NDX").string(), 0, 0, 0, 0, 0, ndx::kOpenExisting);
      EXPECT_EQ(res, 0);
      std::string key(8, ' ');
      int32_t entry = 0;
      // Find entry 5's key by walking.
      for (int mode = ndx::kSeekFirst;; mode = ndx::kSeekNext) {
        kit.SeekKey(h, res, key, entry, mode);
        if (res != 0 || entry == 5) break;
      }
      EXPECT_EQ(entry, 5);
      kit.DeleteKey(h, res, key, 5);
      EXPECT_EQ(res, 0);
      kit.AddKey(h, res, "~~~~~~~~", 31);
      EXPECT_EQ(res, 0);
      kit.CloseIndex(h, res);
    }
    PatchField(dat, 6, cat::kCatalogNumber, "CHANGED");
    {
      // 30 keys fit one leaf (31 of length 8): the root leaf, block 1.
      const fs::path x01 = *this / "MUSICX01.NDX";
      Bytes b = ReadBytes(x01);
      const size_t first = 512 + 4, entrySize = 16;
      std::swap_ranges(b.begin() + first, b.begin() + first + entrySize,
                       b.begin() + first + entrySize);
      swappedEntry =
          static_cast<uint32_t>(b[first + entrySize + 4] | b[first + entrySize + 5] << 8);
      WriteBytes(x01, b);
    }
    // The title index's header damaged; the artist index gone.
    Patch(*this / "MUSICX02.NDX", 12, {0, 0});
    fs::remove(*this / "MUSICX03.NDX");
    WriteBytes(*this / "MUSICX01.NDX.tmp4242_0", Bytes(512, 0));
    WriteBytes(*this / "MUSIC-RESTORE-AB12CD.TMP", Bytes(144, 0));
  }
  uint32_t swappedEntry = 0;  // the entry whose key now comes second
};

TEST(Check, FindsEachKindOfFaultAndNothingElse) {
  Seeded c;
  const Bytes before = ReadBytes(c / "MUSIC.DAT");
  toolbox::CheckReport r = toolbox::CheckCatalog(c.Open());
  ASSERT_TRUE(r.checked) << r.error;
  const std::multiset<Seen> want = {
      {FindingKind::kPartialRecord, "MUSIC.FRC", 0},
      {FindingKind::kStatus, "MUSIC.DAT", 7},
      {FindingKind::kValue, "MUSIC.DAT", 3},
      {FindingKind::kYear, "MUSIC.DAT", 4},
      {FindingKind::kChainLink, "MUSIC.DAT", 10},  // its next link
      {FindingKind::kChainLink, "MUSIC.DAT", 11},  // its previous link
      {FindingKind::kEntryCount, "MUSIC.FRC", 0},
      {FindingKind::kNewestEntry, "MUSIC.FRC", 0},
      {FindingKind::kMissingKey, "MUSICX01.NDX", 5},
      {FindingKind::kStaleKey, "MUSICX01.NDX", 6},
      {FindingKind::kKeyWithoutEntry, "MUSICX01.NDX", 31},
      {FindingKind::kKeyOrder, "MUSICX01.NDX", c.swappedEntry},
      {FindingKind::kIndexStructure, "MUSICX02.NDX", 0},
      {FindingKind::kIndexMissing, "MUSICX03.NDX", 0},
      {FindingKind::kUnfinishedWork, "MUSICX01.NDX.tmp4242_0", 0},
      {FindingKind::kUnfinishedWork, "MUSIC-RESTORE-AB12CD.TMP", 0},
  };
  EXPECT_EQ(Kinds(r), want) << Listing(r);
  EXPECT_EQ(r.ExitStatus(), 1);
  EXPECT_EQ(r.repairable(), want.size() - 3);
  EXPECT_EQ(ReadBytes(c / "MUSIC.DAT"), before);  // read only
}

// A key naming entry 0 (which the kit never writes) is named as such, and
// the entry that lost its key as missing one.
TEST(Check, KeyNamingEntryZero) {
  SoundCatalog c(10);
  const fs::path x03 = c / "MUSICX03.NDX";
  Bytes b = ReadBytes(x03);
  const size_t recno = 512 + 4 + 4;  // the first entry of the root leaf
  const uint32_t lost = b[recno] | b[recno + 1] << 8;
  std::fill(b.begin() + recno, b.begin() + recno + 4, 0);
  WriteBytes(x03, b);
  toolbox::CheckReport r = toolbox::CheckCatalog(c.Open());
  EXPECT_EQ(Kinds(r), (std::multiset<Seen>{{FindingKind::kKeyWithoutEntry, "MUSICX03.NDX", 0},
                                           {FindingKind::kMissingKey, "MUSICX03.NDX", lost}}))
      << Listing(r);
}

TEST(Check, ValueAndYearReadings) {
  struct Case {
    const char* value;
    const char* year;
    bool valueOk, yearOk;
  } cases[] = {
      {"12.50", "1975", true, true},      {"", "", true, true},
      {"-3", "75", true, true},           {".5", "2024", true, true},
      {"12.", "0999", true, false},       {"$12", "1975", false, true},
      {"1 2", "197", false, false},       {".", "19 5", false, false},
      {"12.50EUR", "3000", false, false},
  };
  SoundCatalog c(1);
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.value) + " / " + k.year);
    PatchField(c / "MUSIC.DAT", 1, cat::kValue, k.value);
    PatchField(c / "MUSIC.DAT", 1, cat::kYearReleased, k.year);
    toolbox::CheckReport r = toolbox::CheckCatalog(c.Open());
    EXPECT_EQ(r.counts[size_t(FindingKind::kValue)], k.valueOk ? 0u : 1u) << Listing(r);
    EXPECT_EQ(r.counts[size_t(FindingKind::kYear)], k.yearOk ? 0u : 1u) << Listing(r);
  }
}

// ===========================================================================
// Repair

TEST(Repair, LeavesOnlyWhatNeedsAPersonAndTheProgramWorks) {
  Seeded c;
  toolbox::RepairReport r = toolbox::RepairCatalog(c.Open());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.error.empty()) << r.error;
  ASSERT_FALSE(r.backup.empty());
  EXPECT_TRUE(fs::exists(r.backup));
  EXPECT_EQ(Kinds(r.after), (std::multiset<Seen>{{FindingKind::kStatus, "MUSIC.DAT", 7},
                                                 {FindingKind::kValue, "MUSIC.DAT", 3},
                                                 {FindingKind::kYear, "MUSIC.DAT", 4}}))
      << Listing(r.after);
  EXPECT_EQ(r.after.repairable(), 0u);
  // The chain was mended from its backward links.
  const Bytes data = ReadBytes(c / "MUSIC.DAT");
  const Bytes rec10(data.begin() + 9 * cat::kRecordLength, data.begin() + 10 * cat::kRecordLength);
  EXPECT_EQ(storage::GetSingle(rec10, cat::kNextEntry), 11);
  EXPECT_EQ(ReadBytes(c / "MUSIC.FRC").size() % storage::control::kRecordLength, 0u);
  EXPECT_FALSE(fs::exists(c / "MUSICX01.NDX.tmp4242_0"));
  EXPECT_FALSE(fs::exists(c / "MUSIC-RESTORE-AB12CD.TMP"));
  // A second repair has nothing to mend and writes no snapshot.
  toolbox::RepairReport again = toolbox::RepairCatalog(c.Open());
  EXPECT_TRUE(again.backup.empty());
  EXPECT_TRUE(again.done.empty());

  // The catalog program saves a new entry on the repaired catalog, and the
  // check then finds nothing new.
  {
    Harness h(HarnessOptions{.pageCount = 4, .dir = c.dir.path.string(), .start = true});
    h.Type("1");
    EXPECT_EQ(h.session().shell.currentEntry, 31);
    h.Type("NEW1{Down}FRESH TITLE{Down}FRESH ARTIST{F5}");
    h.Type("{Esc}");
    h.Stop();
  }
  toolbox::CheckReport after = toolbox::CheckCatalog(c.Open());
  EXPECT_EQ(after.records, 31u);
  EXPECT_EQ(Kinds(after), Kinds(r.after)) << Listing(after);
}

// The chain is mended from its forward links when the backward ones are
// broken, and left to a person when both directions are.
TEST(Repair, ChainFromEitherDirection) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, storage::Field>> breaks;  // link set to 1
    bool mended;
  } cases[] = {
      {"next link broken", {{5, cat::kNextEntry}}, true},
      {"previous link broken", {{5, cat::kPreviousEntry}}, true},
      {"both broken", {{5, cat::kNextEntry}, {8, cat::kPreviousEntry}}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SoundCatalog c(12);
    const Bytes sound = ReadBytes(c / "MUSIC.DAT");
    for (auto [entry, field] : k.breaks)
      PatchSingle(c / "MUSIC.DAT", (entry - 1) * size_t(cat::kRecordLength) + size_t(field.offset),
                  3);
    toolbox::RepairReport r = toolbox::RepairCatalog(c.Open());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_GT(r.before.counts[size_t(FindingKind::kChainLink)], 0u);
    EXPECT_EQ(r.before.chainMendable, k.mended);
    EXPECT_EQ(r.after.repairable(), 0u) << Listing(r.after);
    if (k.mended) {
      EXPECT_EQ(ReadBytes(c / "MUSIC.DAT"), sound);
      EXPECT_EQ(r.after.total(), 0u) << Listing(r.after);
    } else {
      EXPECT_GT(r.after.counts[size_t(FindingKind::kChainLink)], 0u) << Listing(r.after);
    }
  }
}

// ===========================================================================
// Backups

TEST(Backup, RestoreBringsBackEveryByte) {
  SoundCatalog c(40, 3);
  const std::map<std::string, Bytes> saved = Files(c.dir.path);
  toolbox::SnapshotReport snap = toolbox::BackupCatalog(c.Open(), "");
  ASSERT_TRUE(snap.ok) << snap.error;
  EXPECT_EQ(fs::path(snap.path).parent_path(), c / "BACKUP");
  EXPECT_EQ(snap.absent, (std::vector<std::string>{"MUSIC.DA3", "MUSIC.LON"}));
  // The snapshot is a tar file that tar itself reads.
  if (OnPath("tar")) {
    ToolResult t = RunTool({"tar", "tf", snap.path});
    EXPECT_EQ(t.status, 0);
    EXPECT_NE(t.output.find("MUSIC.DA2\n"), std::string::npos) << t.output;
    EXPECT_NE(t.output.find("MANIFEST\n"), std::string::npos) << t.output;
  }
  // Changes of every sort: records, a shorter control file, a lost index,
  // a file that was absent, other settings.
  PatchField(c / "MUSIC.DAT", 3, cat::kTitle, "CHANGED");
  Bytes frc = ReadBytes(c / "MUSIC.FRC");
  frc.resize(14);
  WriteBytes(c / "MUSIC.FRC", frc);
  fs::remove(c / "MUSICX02.NDX");
  WriteBytes(c / "MUSIC.DA3", Bytes(47, 'x'));
  Patch(c / "QUIRAN.FRC", 0, {3, 0});
  const std::map<std::string, Bytes> changed = Files(c.dir.path);

  toolbox::RestoreReport r = toolbox::RestoreSnapshot(c.paths, snap.path);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.catalogFileName, "MUSIC.DAT");
  EXPECT_EQ(r.removed, std::vector<std::string>{"MUSIC.DA3"});
  EXPECT_EQ(Files(c.dir.path), saved);
  // What the restore replaced was saved first, and restores in turn.
  ASSERT_TRUE(fs::exists(r.savedAs));
  EXPECT_NE(r.savedAs, snap.path);
  // Newest first, even within one second (the second name gets a "-2").
  EXPECT_EQ(toolbox::ListSnapshots(c.Open()), (std::vector<std::string>{r.savedAs, snap.path}));
  toolbox::RestoreReport back = toolbox::RestoreSnapshot(c.paths, r.savedAs);
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(Files(c.dir.path), changed);
}

TEST(Backup, DamagedSnapshotIsRefusedAndNothingChanges) {
  SoundCatalog c(20);
  toolbox::SnapshotReport snap = toolbox::BackupCatalog(c.Open(), (c / "ELSEWHERE").string());
  ASSERT_TRUE(snap.ok) << snap.error;
  const Bytes good = ReadBytes(snap.path);
  auto find = [&](const std::string& text) {
    auto it = std::search(good.begin(), good.end(), text.begin(), text.end());
    EXPECT_NE(it, good.end()) << text;
    return static_cast<size_t>(it - good.begin());
  };
  auto manifestAt = [&](const std::string& text) {
    // The manifest is the last member: its text after the last header.
    std::string all(good.begin(), good.end());
    size_t at = all.rfind(text);
    EXPECT_NE(at, std::string::npos) << text;
    return at;
  };
  struct Case {
    const char* what;
    std::function<Bytes()> damage;
  } cases[] = {
      {"a byte of the data file flipped",
       [&] {
         Bytes b = good;
         b[512 * 3 + 100] ^= 0x20;
         return b;
       }},
      {"cut in the middle", [&] { return Bytes(good.begin(), good.begin() + good.size() / 2); }},
      {"the end blocks missing", [&] { return Bytes(good.begin(), good.end() - 1024); }},
      {"a member header changed",
       [&] {
         Bytes b = good;
         b[find("MUSIC.FRC")] = 'N';
         return b;
       }},
      {"a size in the manifest changed",
       [&] {
         Bytes b = good;
         uint8_t& digit = b[manifestAt("\nFILE ") + 6];
         digit = digit == '9' ? '8' : digit + 1;
         return b;
       }},
      {"a file of another catalog in the manifest",
       [&] {
         Bytes b = good;
         size_t at = manifestAt("ABSENT MUSIC.DA3");
         b[at + 7] = 'X';  // XUSIC.DA3
         return b;
       }},
      {"not a snapshot", [&] { return Bytes(4096, 'z'); }},
  };
  const std::map<std::string, Bytes> before = Files(c.dir.path);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const fs::path damaged = c.dir.path / "ELSEWHERE" / "DAMAGED.TAR";
    WriteBytes(damaged, k.damage());
    toolbox::RestoreReport r = toolbox::RestoreSnapshot(c.paths, damaged.string());
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.damaged) << r.error;
    EXPECT_EQ(Files(c.dir.path), before);  // no temporaries left either
    EXPECT_EQ(CountIn(c / "BACKUP"), 0u);  // and no snapshot of "replaced" files
  }
}

ToolResult Utility(const fs::path& dir, std::vector<std::string> args);

// The catalog's files as a restore leaves them: the lock file and the
// BACKUP folder aside.
std::map<std::string, Bytes> CatalogFiles(const fs::path& dir) {
  std::map<std::string, Bytes> out = Files(dir);
  out.erase("MUSIC.LCK");
  return out;
}

// A member of several megabytes is summed in pieces: a restore of it
// passes, and one byte changed in a later piece is still found.
TEST(Backup, ALargeMemberIsCheckedInEveryPiece) {
  SoundCatalog c(25000);
  toolbox::SnapshotReport snap = toolbox::BackupCatalog(c.Open(), (c / "ELSEWHERE").string());
  ASSERT_TRUE(snap.ok) << snap.error;
  ASSERT_GT(fs::file_size(c / "MUSIC.DAT"), 3u << 20);
  const std::map<std::string, Bytes> saved = CatalogFiles(c.dir.path);
  PatchField(c / "MUSIC.DAT", 7, cat::kTitle, "CHANGED");
  toolbox::RestoreReport r = toolbox::RestoreSnapshot(c.paths, snap.path);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(CatalogFiles(c.dir.path), saved);

  Bytes damaged = ReadBytes(snap.path);
  // The data file's header: its name at the start of a block.
  const std::string name = "MUSIC.DAT";
  size_t header = 0;
  while (header < damaged.size() &&
         !std::equal(name.begin(), name.end(), damaged.begin() + std::ptrdiff_t(header)))
    header += 512;
  ASSERT_LT(header, damaged.size());
  // Some 2.5 MB into its bytes, in the third of its 1 MB pieces.
  const size_t at = header + 512 + (5u << 19);
  damaged[at] ^= 0x01;
  const fs::path bad = c / "ELSEWHERE" / "DAMAGED.TAR";
  WriteBytes(bad, damaged);
  fs::remove_all(c / "BACKUP");
  const std::map<std::string, Bytes> before = CatalogFiles(c.dir.path);
  toolbox::RestoreReport refused = toolbox::RestoreSnapshot(c.paths, bad.string());
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.damaged) << refused.error;
  EXPECT_EQ(CatalogFiles(c.dir.path), before);
  EXPECT_EQ(CountIn(c / "BACKUP"), 0u);  // refused by the check, before any write
}

// The members are written while the replaced files are saved: when the
// save fails, the restore changes nothing and leaves no temporary behind.
TEST(Backup, ARestoreWhoseSaveFailsChangesNothing) {
  SoundCatalog c(20);
  toolbox::SnapshotReport snap = toolbox::BackupCatalog(c.Open(), (c / "ELSEWHERE").string());
  ASSERT_TRUE(snap.ok) << snap.error;
  PatchField(c / "MUSIC.DAT", 2, cat::kTitle, "CHANGED");
  WriteBytes(c / "BACKUP", Bytes(3, 'b'));  // a file where the save's folder would be
  const std::map<std::string, Bytes> before = Files(c.dir.path);
  toolbox::RestoreReport r = toolbox::RestoreSnapshot(c.paths, snap.path);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.damaged);
  EXPECT_NE(r.error.find("could not be saved first"), std::string::npos) << r.error;
  EXPECT_EQ(Files(c.dir.path), before);
}

mode_t ModeOf(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(Backup, SnapshotsAndRestoredFilesKeepTheCatalogsModes) {
  SoundCatalog c(20);
  for (const auto& [name, bytes] : Files(c.dir.path)) fs::permissions(c / name, fs::perms(0600));
  fs::permissions(c / "MUSIC.FRC", fs::perms(0640));
  toolbox::SnapshotReport snap = toolbox::BackupCatalog(c.Open(), "");
  ASSERT_TRUE(snap.ok) << snap.error;
  EXPECT_EQ(ModeOf(snap.path), 0600u);  // the data file's
  // A file the restore puts back where there is none takes the data
  // file's mode; one it replaces keeps its own.
  fs::remove(c / "MUSICX02.NDX");
  fs::permissions(c / "MUSICX01.NDX", fs::perms(0604));
  toolbox::RestoreReport r = toolbox::RestoreSnapshot(c.paths, snap.path);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(ModeOf(c / "MUSIC.DAT"), 0600u);
  EXPECT_EQ(ModeOf(c / "MUSIC.FRC"), 0640u);
  EXPECT_EQ(ModeOf(c / "MUSICX01.NDX"), 0604u);
  EXPECT_EQ(ModeOf(c / "MUSICX02.NDX"), 0600u);
  EXPECT_EQ(ModeOf(r.savedAs), 0600u);
  // Nothing but the catalog's files and its snapshots is left.
  for (const auto& e : fs::recursive_directory_iterator(c.dir.path)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(e.is_directory() || name.ends_with(".TAR") || name.ends_with(".DAT") ||
                name.ends_with(".FRC") || name.ends_with(".NDX") || name == "MUSIC.LCK")
        << name;
  }
}

// Temporaries and a marker as a restore of `after` over the catalog as it
// stands leaves them when it is stopped: every new file written beside
// the one it replaces; with `committed`, the marker that switches them in,
// and the first `renamed` of them already renamed over their files.
void StopARestore(const SoundCatalog& c, const std::map<std::string, Bytes>& after, bool committed,
                  size_t renamed) {
  std::string marker = "VELLORA RESTORE 1\nMARKER MUSIC.RST\n";
  int n = 0;
  for (const std::string& name : toolbox::SnapshotFileNames(c.Open())) {
    auto it = after.find(name);
    if (it == after.end()) {
      marker += "REMOVE " + name + "\n";
      continue;
    }
    const std::string temp = "MUSIC-RESTORE-TEMP" + std::to_string(10 + n++) + ".TMP";
    marker += "PUT " + temp + " " + name + "\n";
    if (committed && static_cast<size_t>(n) <= renamed)
      WriteBytes(c / name, it->second);
    else
      WriteBytes(c / temp, it->second);
  }
  if (committed) std::ofstream(c / "MUSIC.RST", std::ios::binary) << marker;
}

TEST(Restore, AStoppedRestoreIsFinishedOrUndoneWhenEitherProgramStarts) {
  struct Case {
    const char* what;
    bool committed;
    size_t renamed;
  } cases[] = {
      {"stopped before its marker", false, 0},
      {"stopped right after its marker", true, 0},
      {"stopped half-way through its renames", true, 3},
  };
  for (const Case& k : cases) {
    for (bool catalogProgram : {false, true}) {
      SCOPED_TRACE(std::string(k.what) + (catalogProgram ? ", the catalog starts" : ", --check"));
      // What the snapshot holds: a collector's catalog of 20 entries; what
      // the catalog holds when it is put back: 35 entries at ADVANCED.
      SoundCatalog c(20);
      const std::map<std::string, Bytes> after = CatalogFiles(c.dir.path);
      tools::CatalogPlan plan;
      plan.dir = c.dir.path.string();
      plan.entries = 35;
      plan.level = 3;
      tools::WriteCatalog(plan);
      c.Rebuild();
      const std::map<std::string, Bytes> before = CatalogFiles(c.dir.path);
      ASSERT_NE(before, after);
      StopARestore(c, after, k.committed, k.renamed);

      if (catalogProgram) {
        Harness h(HarnessOptions{.dir = c.dir.path.string()});
        h.Stop();
      } else {
        ToolResult r = Utility(c.dir.path, {"--check"});
        EXPECT_EQ(r.status, 0) << r.output;
      }
      std::map<std::string, Bytes> now = CatalogFiles(c.dir.path);
      if (catalogProgram) {
        // The catalog program's start writes its launch marker and
        // settings as it always does; the rest is as said.
        now.erase("QUIRAN.FRC");
        std::map<std::string, Bytes> want = k.committed ? after : before;
        want.erase("QUIRAN.FRC");
        EXPECT_EQ(now, want);
      } else {
        EXPECT_EQ(now, k.committed ? after : before);
      }
      ToolResult check = Utility(c.dir.path, {"--check"});
      EXPECT_EQ(check.status, 0) << check.output;
    }
  }
}

TEST(Repair, FinishesARestoreThatCommittedRatherThanRemovingIt) {
  SoundCatalog c(20);
  const std::map<std::string, Bytes> after = CatalogFiles(c.dir.path);
  PatchField(c / "MUSIC.DAT", 3, cat::kNote, "CHANGED SINCE");
  StopARestore(c, after, true, 2);
  toolbox::CheckReport found = toolbox::CheckCatalog(c.Open());
  EXPECT_EQ(found.counts[size_t(FindingKind::kUnfinishedWork)], 1u) << Listing(found);
  toolbox::RepairReport r = toolbox::RepairCatalog(c.Open());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(CatalogFiles(c.dir.path), after) << Listing(r.after);
  EXPECT_EQ(r.after.total(), 0u) << Listing(r.after);
}

TEST(Restore, ALinkAtTheMarkersNameChangesNothingOutside) {
  SoundCatalog c(20);
  toolbox::SnapshotReport snap = toolbox::BackupCatalog(c.Open(), "");
  ASSERT_TRUE(snap.ok) << snap.error;
  const Bytes saved = ReadBytes(c / "MUSIC.DAT");
  PatchField(c / "MUSIC.DAT", 3, cat::kNote, "KEPT");
  TempDir outside;
  WriteBytes(outside.path / "PRECIOUS", Bytes(10, 'p'));
  fs::create_symlink(outside.path / "PRECIOUS", c / "MUSIC.RST");
  // The marker is written beside and renamed over the link, never through
  // it: the restore is done and the file outside untouched.
  toolbox::RestoreReport r = toolbox::RestoreSnapshot(c.paths, snap.path);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(ReadBytes(outside.path / "PRECIOUS"), Bytes(10, 'p'));
  EXPECT_FALSE(fs::exists(fs::symlink_status(c / "MUSIC.RST")));
  EXPECT_EQ(ReadBytes(c / "MUSIC.DAT"), saved);
}

TEST(Restore, AMarkerStoppedBeforeItsRenameIsSweptAtTheNextStart) {
  SoundCatalog c(5);
  const std::map<std::string, Bytes> before = CatalogFiles(c.dir.path);
  WriteBytes(c / "MUSIC.RST.tmpQ0W9E8R7T6", Bytes(40, 'm'));
  EXPECT_FALSE(storage::SettleRestore(c.paths, c.Open().names()));
  EXPECT_EQ(CatalogFiles(c.dir.path), before);
}

TEST(Restore, ASnapshotOfAnotherCatalogPutsThatCatalogBack) {
  SoundCatalog c(20);
  toolbox::SnapshotReport snap = toolbox::BackupCatalog(c.Open(), (c / "ELSEWHERE").string());
  ASSERT_TRUE(snap.ok) << snap.error;
  const std::map<std::string, Bytes> music = CatalogFiles(c.dir.path);
  // Another catalog becomes the current one.
  tools::CatalogPlan plan;
  plan.dir = c.dir.path.string();
  plan.name = "JAZZ";
  plan.entries = 5;
  tools::WriteCatalog(plan);
  ASSERT_EQ(c.Open().names().catalogName, "JAZZ");
  PatchField(c / "MUSIC.DAT", 3, cat::kNote, "CHANGED");
  toolbox::RestoreReport r = toolbox::RestoreSnapshot(c.paths, snap.path);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(c.Open().names().catalogName, "MUSIC");
  std::map<std::string, Bytes> now = CatalogFiles(c.dir.path);
  for (auto it = now.begin(); it != now.end();)
    it = it->first.starts_with("JAZZ") ? now.erase(it) : std::next(it);
  EXPECT_EQ(now, music);  // no marker of either catalog is left
}

// ===========================================================================
// The command line

ToolResult Utility(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {kUtility, "--dir", dir.string()});
  return RunTool(args, true);
}

TEST(SafetyCommands, ExitStatusesAndMessages) {
  SoundCatalog c(12);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"--check"}, 0, "no findings"},
      {{"--check", "--help"}, 0, "Usage: vellora-utility [--dir DIR] --check\n"},
      {{"--repair", "--help"}, 0, "Exit status"},
      {{"--backup", "--help"}, 0, "NAME-YYYYMMDD-HHMMSS.TAR"},
      {{"--restore", "--help"}, 0, "SNAPSHOT"},
      {{"--restore"}, 2, "--restore wants a snapshot"},
      {{"--check", "--repair"}, 2, "cannot be combined"},
      {{"--check", "--rebuild"}, 2, "runs on its own"},
      // Another function given with a safety one is refused, not left undone.
      {{"--check", "--stats"}, 2, "--check runs on its own"},
      {{"--backup", "--import-csv", "X.CSV"}, 2, "--backup runs on its own"},
      {{"--restore", (c / "NOSUCH.TAR").string()}, 1, "No such file"},
      {{"--repair"}, 0, "no findings left"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[0] + (k.args.size() > 1 ? " " + k.args[1] : ""));
    ToolResult r = Utility(c.dir.path, k.args);
    EXPECT_EQ(r.status, k.status) << r.output;
    EXPECT_NE(r.output.find(k.says), std::string::npos) << r.output;
  }
  PatchField(c / "MUSIC.DAT", 2, cat::kValue, "TEN\x01");
  ToolResult r = Utility(c.dir.path, {"--check"});
  EXPECT_EQ(r.status, 1) << r.output;
  // The control byte from the file never reaches the terminal.
  EXPECT_NE(r.output.find("MUSIC.DAT entry 2: VALUE \"TEN.\" is not a number"), std::string::npos)
      << r.output;
  r = Utility(c.dir.path, {"--repair"});
  EXPECT_EQ(r.status, 1) << r.output;  // the value needs a person
  r = Utility(c.dir.path, {"--backup", (c / "OUT").string()});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(CountIn(c / "OUT"), 1u);
  ASSERT_EQ(
      Utility(c.dir.path, {"--restore", fs::directory_iterator(c / "OUT")->path().string()}).status,
      0);
  // Another program holds the catalog: each command is refused, writes
  // nothing, and the check says it could not check.
  {
    storage::CatalogLock other;
    ASSERT_TRUE(other.Acquire(c.paths, storage::DeriveFileNames("MUSIC.DAT")));
    const std::map<std::string, Bytes> before = Files(c.dir.path);
    const size_t snapshots = CountIn(c / "OUT");
    const std::string snapshot = fs::directory_iterator(c / "OUT")->path().string();
    for (auto [args, status] : std::vector<std::pair<std::vector<std::string>, int>>{
             {{"--check"}, 2},
             {{"--repair"}, 2},
             {{"--backup", (c / "OUT").string()}, 1},
             {{"--restore", snapshot}, 1}}) {
      ToolResult busy = Utility(c.dir.path, args);
      EXPECT_EQ(busy.status, status) << args[0];
      EXPECT_NE(busy.output.find("the catalog MUSIC is in use by another program"),
                std::string::npos)
          << busy.output;
    }
    EXPECT_EQ(Files(c.dir.path), before);
    EXPECT_EQ(CountIn(c / "OUT"), snapshots);
  }
  // A data or control file that cannot be read: the check could not be
  // made, and repair changes nothing.
  for (const char* name : {"MUSIC.FRC", "MUSIC.DAT"}) {
    SCOPED_TRACE(name);
    fs::remove(c / name);
    fs::create_directory(c / name);
    r = Utility(c.dir.path, {"--check"});
    EXPECT_EQ(r.status, 2) << r.output;
    // Named by the check itself, or by the reading of the catalog before it
    // (the control file of the first case is still a folder in the second).
    EXPECT_TRUE(r.output.find(std::string("utility: cannot check MUSIC.DAT: ") + name) !=
                    std::string::npos ||
                (r.output.find("utility: cannot open the catalog: ") != std::string::npos &&
                 r.output.find("/MUSIC.FRC: not a regular file") != std::string::npos))
        << r.output;
    const size_t snapshots = CountIn(c / "BACKUP");
    EXPECT_EQ(Utility(c.dir.path, {"--repair"}).status, 2);
    EXPECT_EQ(CountIn(c / "BACKUP"), snapshots);
  }
}

// ===========================================================================
// The screen options in a terminal

TEST(EndToEnd, SafetyOptionsInATerminal) {
  ASSERT_TRUE(OnPath("tmux")) << "tmux is not installed";
  SoundCatalog c(30);
  for (uint32_t n = 1; n <= 25; ++n) PatchField(c / "MUSIC.DAT", n, cat::kValue, "N/A");
  PatchSingle(c / "MUSIC.DAT", 4 * size_t(cat::kRecordLength) + cat::kNextEntry.offset, 7);
  const Bytes damaged = ReadBytes(c / "MUSIC.DAT");
  TmuxSession tmux("vellora-safety-" + std::to_string(::getpid()), "util");
  ASSERT_TRUE(tmux.Start(c.dir.path, kUtility + " --dir " + c.dir.path.string() + "; sleep 30"));
  std::string pane = tmux.WaitFor("Select a function:");
  ASSERT_NE(pane.find("<4> Check The Catalog"), std::string::npos) << pane;

  tmux.Keys("4");
  pane = tmux.WaitFor("PAGE 1 OF 2");
  EXPECT_NE(pane.find("27 FINDINGS, 2 OF THEM MENDED BY THE REPAIR"), std::string::npos) << pane;
  EXPECT_NE(pane.find("MUSIC.DAT entry 1: VALUE \"N/A\" is not a number"), std::string::npos)
      << pane;
  tmux.Keys("PageDown");
  pane = tmux.WaitFor("PAGE 2 OF 2");
  EXPECT_NE(pane.find("MUSIC.DAT entry 5: next link 7"), std::string::npos) << pane;
  tmux.Keys("Escape");
  pane = tmux.WaitFor("THE CHECK FOUND 27 FAULTS.");

  tmux.Keys("6");
  pane = tmux.WaitFor("SNAPSHOT WRITTEN: BACKUP/MUSIC-");
  EXPECT_EQ(CountIn(c / "BACKUP"), 1u);

  tmux.Keys("5");
  pane = tmux.WaitFor("REPAIR THE CATALOG (Y/N)?");
  tmux.Keys("y");
  pane = tmux.WaitFor("MENDED: MUSIC.DAT: 1 creation-chain links mended");
  EXPECT_NE(pane.find("LEFT FOR YOU: 25 FINDINGS"), std::string::npos) << pane;
  tmux.Keys("Escape");
  pane = tmux.WaitFor("THE REPAIR LEFT 25 FAULTS FOR YOU (SEE OPTION 4).");
  EXPECT_NE(ReadBytes(c / "MUSIC.DAT"), damaged);

  tmux.Keys("7");
  pane = tmux.WaitFor("NEWEST FIRST:");
  // Newest first: the repair's own snapshot, then the one of option 6;
  // both hold the damaged catalog.
  tmux.Keys("Down");
  tmux.Keys("Enter");
  pane = tmux.WaitFor("(Y/N)?");
  tmux.Keys("y");
  pane = tmux.WaitFor("RESTORED. THE FILES REPLACED ARE IN BACKUP/MUSIC-");
  EXPECT_EQ(ReadBytes(c / "MUSIC.DAT"), damaged);
  tmux.Keys("3");
}

}  // namespace
}  // namespace vellora::test
