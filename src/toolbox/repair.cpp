// Catalog repair.
#include "toolbox/repair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/error.h"
#include "platform/unique_fd.h"
#include "storage/codec.h"
#include "storage/layout.h"
#include "storage/records.h"
#include "storage/restore_set.h"
#include "toolbox/backup.h"

namespace vellora::toolbox {

namespace {

// Mends a catalog in a fixed order: check, snapshot, padding, creation chain, control file,
// leftover work, indexes, and a last check. The findings of the check choose which steps run, and
// the chain links it fills in are shared by the chain and control file steps, the first updating
// them for the second. No step writes to the catalog until the snapshot has succeeded. A platform
// error in a later step ends the mending but not the report, which still gets its closing check.
bool Has(const CheckReport& r, FindingKind k) { return r.counts[static_cast<size_t>(k)] != 0; }

// Record lengths of the files a partial record is padded in.
std::optional<int> RecordLengthOf(const Catalog& c, const std::string& name) {
  // Names are compared exactly, so a finding has to carry the file name as the catalog's names
  // hold it. Another name gives no length.
  const storage::CatalogNames& n = c.names();
  if (name == storage::kSettingsFileName) return storage::settings::kRecordLength;
  if (name == n.catalogFileName) return storage::catalog::kRecordLength;
  if (name == n.advancedFileName) return storage::advanced::kRecordLength;
  if (name == n.professionalFileName) return storage::professional::kRecordLength;
  if (name == n.controlFileName) return storage::control::kRecordLength;
  return std::nullopt;
}

void PadPartialRecords(const Catalog& c, const CheckReport& r, RepairReport& out) {
  for (const Finding& f : r.findings) {
    if (f.kind != FindingKind::kPartialRecord) continue;
    std::optional<int> length = RecordLengthOf(c, f.file);
    // Without a record length there is no boundary to pad to, so the file is left as it is.
    if (!length) continue;
    std::string path = c.Path(f.file);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) RaiseErrno(errno, path);
    const off_t len = *length;
    // Rounds the size up to a whole number of records. With a length of 100 and a size of 250 this
    // is (250 + 99) / 100 * 100 = 300, while a size already at 300 stays 300.
    const off_t padded = (st.st_size + len - 1) / len * len;
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    // Extending a file with ftruncate fills the added part with zero bytes, so the bytes already
    // there are not touched. The fsync puts the new size on disk before the step is reported as
    // done.
    if (!fd || ::ftruncate(fd.get(), padded) != 0 || ::fsync(fd.get()) != 0)
      RaiseErrno(errno, path);
    out.done.push_back(f.file + ": the last record completed with zero bytes");
  }
}

// Rewrites the links of the direction that does not agree with `order`.
uint64_t RewriteChain(Files& files, ChainLinks& l, const std::vector<uint32_t>& order) {
  // Counts links rather than entries, so an entry with both links changed adds 2.
  uint64_t changed = 0;
  auto set = [&](uint32_t e, storage::Field f, std::vector<uint32_t>& held, uint32_t value) {
    // A link that already holds the right value costs no write. This is how the direction that was
    // whole stays untouched.
    if (held[e] == value) return;
    std::span<uint8_t> rec = files.Get(storage::kCatalogHandle, e);
    storage::PutSingle(rec, f, value);
    files.Put(storage::kCatalogHandle, e);
    // The copy in memory follows the record, because RepairCatalog looks for the chain's end in
    // these same links afterwards.
    held[e] = value;
    ++changed;
  };
  // The last entry's next link points to itself, which marks the end. For the order 3, 5, 9 the
  // next links become 5, 9, 9, and the previous links of 5 and 9 become 3 and 5.
  for (size_t i = 0; i < order.size(); ++i) {
    const uint32_t e = order[i];
    set(e, storage::catalog::kNextEntry, l.next, i + 1 < order.size() ? order[i + 1] : e);
    // The first entry keeps a previous link of 0 (the first save of a
    // catalog whose entry 1 was never saved leaves it so) or itself.
    if (i == 0) {
      if (l.previous[e] != 0) set(e, storage::catalog::kPreviousEntry, l.previous, e);
    } else {
      set(e, storage::catalog::kPreviousEntry, l.previous, order[i - 1]);
    }
  }
  return changed;
}

}  // namespace

RepairReport RepairCatalog(const Catalog& c, const std::string& backupDir,
                           const Progress& progress) {
  RepairReport out;
  ChainLinks links;
  // The links gathered here are what the chain and control file steps work from, so the check has
  // to complete before either can run.
  out.before = CheckCatalog(c, progress, &links);
  if (!out.before.checked) {
    out.error = out.before.error;
    return out;
  }
  if (out.before.repairable() == 0) {
    // With nothing to mend no second check is needed, and the backup path stays empty because no
    // snapshot was taken.
    out.after = out.before;
    out.ok = true;
    return out;
  }
  SnapshotReport snap = BackupCatalog(c, backupDir);
  if (!snap.ok) {
    out.error = "no snapshot could be written (" + snap.error + "); nothing was changed";
    return out;
  }
  out.backup = snap.path;
  // Set before the mending starts, so from here on a failure shows in the error text and not in
  // this flag.
  out.ok = true;
  try {
    CheckReport now = out.before;
    if (Has(now, FindingKind::kPartialRecord)) {
      PadPartialRecords(c, now, out);
      // The padding may have completed a record that the first check could not count, so findings
      // and links are taken afresh before they are used.
      now = CheckCatalog(c, progress, &links);
    }
    Files files(*c.paths);
    const storage::CatalogNames& n = c.names();
    if (Has(now, FindingKind::kChainLink)) {
      std::vector<uint32_t> order = ChainOrder(links);
      // An empty order means there is no sequence to write, and the links stay as they are.
      if (!order.empty()) {
        storage::OpenCatalogFile(files, n);
        uint64_t changed = RewriteChain(files, links, order);
        files.Close(storage::kCatalogHandle);
        out.done.push_back(n.catalogFileName + ": " + std::to_string(changed) +
                           " creation-chain links mended");
      }
    }
    // A mended chain can end at another entry than before, so a chain fault alone is reason enough
    // to look at the newest entry.
    if (Has(now, FindingKind::kEntryCount) || Has(now, FindingKind::kNewestEntry) ||
        Has(now, FindingKind::kChainLink)) {
      uint32_t end = 0, ends = 0;
      // The end of the chain is the entry whose next link is its own number. Entries are counted
      // from 1, so slot 0 is passed over.
      for (size_t e = 1; e < links.next.size(); ++e)
        if (links.next[e] == e) ++ends, end = static_cast<uint32_t>(e);
      storage::OpenControlFile(files, n);
      if (Has(now, FindingKind::kEntryCount)) {
        // The record is decoded, changed in one field and encoded back over the same bytes.
        std::span<uint8_t> rec = files.Get(storage::kSharedHandle, storage::control::kCountsRecord);
        storage::CountsRecord counts = storage::CountsRecord::Decode(rec);
        counts.setEntryCount(static_cast<double>(links.lastHandedOut));
        counts.EncodeInto(rec);
        files.Put(storage::kSharedHandle, storage::control::kCountsRecord);
        out.done.push_back(n.controlFileName + ": entry count set to " +
                           std::to_string(links.lastHandedOut));
      }
      // Only a single end tells which entry is the newest. With none or several, the control file
      // keeps what it has.
      if (ends == 1 && links.newestEntry != end) {
        std::span<uint8_t> rec = files.Get(storage::kSharedHandle, storage::control::kNewestRecord);
        storage::NewestRecord newest = storage::NewestRecord::Decode(rec);
        newest.setNewestEntry(end);
        newest.EncodeInto(rec);
        files.Put(storage::kSharedHandle, storage::control::kNewestRecord);
        out.done.push_back(n.controlFileName + ": newest entry set to " + std::to_string(end));
      }
      files.Close(storage::kSharedHandle);
    }
    for (const Finding& f : now.findings) {
      if (f.kind != FindingKind::kUnfinishedWork) continue;
      // A restore that committed is finished, never undone: its
      // temporaries are the catalog's files now.
      if (f.file == storage::RestoreMarkerName(n)) {
        storage::SettleRestore(*c.paths, n);
        // The marker still being there after the settling is taken as failure, and raising here
        // keeps the index rebuild from running on a half restored catalog.
        if (::access(c.Path(f.file).c_str(), F_OK) == 0)
          Raise(err::kPathFileAccess, c.Path(f.file) + ": the restore could not be finished");
        out.done.push_back("the restore that was stopped finished");
        continue;
      }
      const std::string path = c.Path(f.file);
      // A file that is already gone counts as removed.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) RaiseErrno(errno, path);
      out.done.push_back(Printable(f.file) + ": removed");
    }
    const bool indexFaults =
        Has(now, FindingKind::kIndexMissing) || Has(now, FindingKind::kIndexStructure) ||
        Has(now, FindingKind::kMissingKey) || Has(now, FindingKind::kStaleKey) ||
        Has(now, FindingKind::kKeyWithoutEntry) || Has(now, FindingKind::kKeyOrder);
    // The rebuild comes last because the steps before it can change the data file or, by finishing
    // a restore, put other files in its place.
    if (indexFaults) {
      storage::RebuildResult rb = storage::RebuildIndexes(*c.paths, n, progress);
      if (rb.result != 0) {
        out.error = "the index rebuild failed with code " + std::to_string(rb.result);
      } else {
        out.done.push_back("indexes rebuilt from " + std::to_string(rb.entries) + " entries");
      }
    }
  } catch (const PlatformError& e) {
    out.error = std::string(e.what()) + "; the catalog as it was is in " + out.backup;
  }
  // Runs after a failed step too, so the report shows the state the catalog was really left in.
  out.after = CheckCatalog(c, progress);
  return out;
}

}  // namespace vellora::toolbox
