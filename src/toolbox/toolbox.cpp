// Shared pieces of the utilities program's functions: the catalog read
// without changing it, the entry walk, progress and output files.
#include "toolbox/toolbox.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "platform/cp437.h"
#include "platform/error.h"
#include "platform/output_file.h"
#include "platform/unique_fd.h"
#include "platform/work_pool.h"
#include "session/screening.h"
#include "storage/catalog_lock.h"
#include "storage/codec.h"
#include "storage/layout.h"
#include "storage/records.h"

namespace vellora::toolbox {

namespace {

// Opens catalogs, reads their entries and writes output files for the other functions. Opening
// decodes the settings and then the control file they lead to, and the resulting catalog tells the
// entry reader which data files to walk. Reading goes through descriptors opened read-only, and
// what is missing or past the end of a file comes back as zero bytes. Output is collected in
// memory and passed on in large pieces, and it needs a commit at the end. Many failures leave here
// as a catalog problem carrying the path or the platform's detail.
std::string ErrnoText(int e) { return std::strerror(e); }

// Opens a file for reading; none held when it does not exist.
UniqueFd OpenForReading(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // Only a missing file is let through without a descriptor. Other failures, such as a lack of
  // permission, are thrown, so callers do not mistake them for absence.
  if (!fd && errno != ENOENT) throw CatalogProblem(path + ": " + ErrnoText(errno));
  if (fd) {
    struct stat st;
    // A directory can be opened for reading too, so the kind of file is tested on the open
    // descriptor.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
      throw CatalogProblem(path + ": not a regular file");
  }
  return fd;
}

// Reads up to `size` bytes at `offset`; the rest of the buffer is zeroed, so
// records past the end of a file read as zero bytes.
void ReadAt(int fd, const std::string& path, uint8_t* out, size_t size, uint64_t offset) {
  size_t got = 0;
  // A read may return fewer bytes than asked for, so it goes on until the buffer is full or the
  // file ends. A negative descriptor skips the loop, which makes a missing file read as all zero
  // bytes.
  while (fd >= 0 && got < size) {
    ssize_t r = ::pread(fd, out + got, size - got, static_cast<off_t>(offset + got));
    // A signal interrupted the call before anything was read, so the same range is tried again.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw CatalogProblem(path + ": " + ErrnoText(errno));
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  // If 300 bytes were asked for and the file ended after 120, the last 180 are cleared here. The
  // block buffers are reused, so old records would otherwise show through.
  std::memset(out + got, 0, size - got);
}

// Record n (from 1) of a small file, zero bytes past its end or when the
// file is missing.
std::vector<uint8_t> ReadRecord(int fd, const std::string& path, int length, int n) {
  std::vector<uint8_t> rec(static_cast<size_t>(length));
  // Records are counted from 1, so record 1 starts at offset 0 and record 3 at twice the length.
  // An n below 1 is not allowed.
  ReadAt(fd, path, rec.data(), rec.size(), static_cast<uint64_t>(n - 1) * length);
  return rec;
}

}  // namespace

std::vector<const FieldDef*> Catalog::Fields() const {
  std::vector<const FieldDef*> out;
  for (const FieldDef& f : AllFields()) {
    // Fields of a file that the catalog's level does not use are left out; the rest keep the order
    // of the full list.
    if (f.file == RecordFile::Advanced && !advanced()) continue;
    if (f.file == RecordFile::Professional && !professional()) continue;
    out.push_back(&f);
  }
  return out;
}

std::string Catalog::LabelOf(const FieldDef& f) const {
  // A field with a label index shows the catalog's label, and a negative index means the label
  // fixed in the field's definition.
  return storage::TrimRight(f.labelIndex >= 0 ? labels[f.labelIndex] : std::string(f.label));
}

namespace {

// The settings as the catalog program reads them, and the catalog they name.
Catalog ReadSettings(const PathResolver& paths) {
  Catalog c;
  // Only the address is kept, so the resolver has to outlive the catalog.
  c.paths = &paths;
  // Read-only, so that the functions that only read work on a read-only
  // medium; a missing settings file is not made.
  const std::string settingsPath = paths.Resolve(storage::kSettingsFileName);
  const UniqueFd settings = OpenForReading(settingsPath);
  c.settingsFileExists = static_cast<bool>(settings);
  if (c.settingsFileExists) {
    const int fd = settings.get();
    const std::vector<uint8_t> colours = ReadRecord(
        fd, settingsPath, storage::settings::kRecordLength, storage::settings::kColoursRecord);
    const std::vector<uint8_t> flags = ReadRecord(
        fd, settingsPath, storage::settings::kRecordLength, storage::settings::kFlagsRecord);
    c.settings = storage::DecodeCatalogSettings(colours, flags);
  } else {
    // Without a settings file the names are derived from the default catalog, and the other
    // settings keep their initial values.
    c.settings.names = storage::DeriveFileNames(std::string(storage::kDefaultCatalogFileName));
  }
  return c;
}

// Reads the control file of the catalog `c.settings.names` names.
Catalog ReadControl(Catalog c) {
  // Resolving the data file's name now reports a drive that is not ready
  // before any work starts.
  c.Path(c.settings.names.catalogFileName);

  const std::string controlPath = c.Path(c.names().controlFileName);
  const UniqueFd control = OpenForReading(controlPath);
  const int fd = control.get();
  // A missing control file gives a record of zero bytes, which is decoded like any other, so the
  // absence raises no error here.
  const storage::CountsRecord counts = storage::CountsRecord::Decode(ReadRecord(
      fd, controlPath, storage::control::kRecordLength, storage::control::kCountsRecord));
  c.levelCode = counts.levelCode;
  c.entryCount = storage::ScreenedCount(counts.entryCount());
  for (int i = 0; i < storage::labels::kCount; ++i) {
    auto custom = storage::labels::Decode(
        i,
        ReadRecord(fd, controlPath, storage::control::kRecordLength, storage::labels::RecordOf(i)));
    // A label is replaced only when its record holds one; otherwise the catalog keeps the label it
    // started with.
    if (custom) c.labels[i] = *custom;
  }
  c.levelName = LevelNameFor(c.levelCode);
  return c;
}

}  // namespace

Catalog OpenCurrentCatalog(const PathResolver& paths) { return ReadControl(ReadSettings(paths)); }

Catalog OpenNamedCatalog(const PathResolver& paths, const std::string& catalogFileName) {
  Catalog c = ReadSettings(paths);
  // Replaces the file names only. The other settings still come from the settings file, and the
  // control file is read afterwards so that level and labels belong to the named catalog.
  c.settings.names = storage::DeriveFileNames(catalogFileName);
  return ReadControl(std::move(c));
}

MappedFile::~MappedFile() {
  // An empty or missing file was never mapped, so there is nothing to unmap.
  if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
}

bool MappedFile::Open(const std::string& path, bool sequential) {
  fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // A missing file counts as success, with size 0 and the exists flag unset. Callers that need the
  // file must test for it themselves.
  if (!fd_) return errno == ENOENT;
  exists_ = true;
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    // Callers build their message from errno after a false return, and fstat succeeded here, so a
    // value has to be set.
    errno = EINVAL;
    return false;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  // Mapping a length of 0 fails on Linux, so an empty file returns with no data pointer.
  if (size_ == 0) return true;
  void* p = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_.get(), 0);
  if (p == MAP_FAILED) {
    // Without a mapping the size must not stay set, or it would promise bytes that cannot be read.
    size_ = 0;
    return false;
  }
  data_ = static_cast<const uint8_t*>(p);
  ::madvise(p, size_, sequential ? MADV_SEQUENTIAL : MADV_RANDOM);
  return true;
}

void MappedFile::Release(uint64_t from, uint64_t to) const {
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  // Both ends are rounded inward so that only pages wholly inside the range are dropped. With
  // pages of 4096, the range 5000 to 20000 becomes 8192 to 16384.
  from = (from + page - 1) / page * page;
  to = std::min(to, size_) / page * page;
  // The mapping stays valid after this: a released page is read from the file again when it is
  // next touched.
  if (data_ && from < to)
    ::madvise(const_cast<uint8_t*>(data_) + from, size_t(to - from), MADV_DONTNEED);
}

EntryReader::EntryReader(const Catalog& c) {
  const std::string names[3] = {c.names().catalogFileName, c.names().advancedFileName,
                                c.names().professionalFileName};
  const int lengths[3] = {storage::catalog::kRecordLength, storage::advanced::kRecordLength,
                          storage::professional::kRecordLength};
  // The level decides how many files are read, always as a leading part of the lists above. The
  // catalog file is therefore always source 0.
  used_ = c.professional() ? 3 : c.advanced() ? 2 : 1;
  for (int i = 0; i < used_; ++i) {
    sources_[i].path = c.Path(names[i]);
    sources_[i].length = lengths[i];
    sources_[i].fd = OpenForReading(sources_[i].path);
  }
  // Only the catalog file must exist. If one of the others is missing, its records read as zero
  // bytes.
  if (!sources_[0].fd)
    throw CatalogProblem(c.names().catalogFileName + ": no such catalog file (" + sources_[0].path +
                         ")");
  struct stat st;
  ::fstat(sources_[0].fd.get(), &st);
  // The number of entries comes from the size of the catalog file alone, and the bytes of an
  // incomplete last record are kept apart.
  total_ = static_cast<uint64_t>(st.st_size) / storage::catalog::kRecordLength;
  partial_ = static_cast<uint64_t>(st.st_size) % storage::catalog::kRecordLength;
  end_ = total_;
}

EntryReader::EntryReader(const Catalog& c, uint64_t first, uint64_t count) : EntryReader(c) {
  // The range counts from 0 and is clipped to the file. With 10 records, first 8 and count 4 give
  // the entries 9 and 10, and a first past the end gives none.
  end_ = std::min(total_, first + count);
  next_ = std::min(first, end_);
}

EntryReader::~EntryReader() = default;

void EntryReader::Fill(const Source& s, std::vector<uint8_t>& block, uint64_t first,
                       uint64_t count) {
  block.resize(static_cast<size_t>(count * s.length));
  ReadAt(s.fd.get(), s.path, block.data(), block.size(), first * s.length);
}

bool EntryReader::Next(EntryRecords& e) {
  if (next_ >= end_) return false;
  // The three files are read in step, so one position within the block serves them all. The spans
  // handed out point into these blocks and hold only until the block is filled again.
  if (next_ >= blockFirst_ + blockCount_) {
    constexpr uint64_t kBlockRecords = 4096;
    blockFirst_ = next_;
    blockCount_ = std::min(kBlockRecords, end_ - next_);
    for (int i = 0; i < used_; ++i) Fill(sources_[i], sources_[i].block, blockFirst_, blockCount_);
  }
  // One buffer stands in for both optional records, which requires that the professional record is
  // no longer than the advanced one.
  static const std::vector<uint8_t> zeros(storage::advanced::kRecordLength, 0);
  const size_t at = static_cast<size_t>(next_ - blockFirst_);
  auto recordOf = [&](int i) -> std::span<const uint8_t> {
    if (i >= used_)
      return {zeros.data(), static_cast<size_t>(i == 1 ? storage::advanced::kRecordLength
                                                       : storage::professional::kRecordLength)};
    const Source& s = sources_[i];
    return {s.block.data() + at * s.length, static_cast<size_t>(s.length)};
  };
  // The position counts from 0 and entry numbers from 1.
  e.number = static_cast<uint32_t>(next_ + 1);
  e.catalog = recordOf(0);
  e.advanced = recordOf(1);
  e.professional = recordOf(2);
  e.status = storage::GetInt16(e.catalog, storage::catalog::kStatus);
  ++next_;
  return true;
}

EntryRecords EntryReader::At(uint32_t n) {
  static const std::vector<uint8_t> zeros(storage::advanced::kRecordLength, 0);
  std::span<const uint8_t> records[3];
  const int lengths[3] = {storage::catalog::kRecordLength, storage::advanced::kRecordLength,
                          storage::professional::kRecordLength};
  for (int i = 0; i < 3; ++i) {
    if (i >= used_) {
      records[i] = {zeros.data(), static_cast<size_t>(lengths[i])};
      continue;
    }
    // Uses buffers of its own, so a single lookup does not disturb a walk in progress. The spans
    // last until the next lookup. The number must be at least 1, and one past the end gives zero
    // bytes.
    Fill(sources_[i], single_[i], n - 1, 1);
    records[i] = {single_[i].data(), single_[i].size()};
  }
  EntryRecords e;
  e.number = n;
  e.catalog = records[0];
  e.advanced = records[1];
  e.professional = records[2];
  e.status = storage::GetInt16(e.catalog, storage::catalog::kStatus);
  return e;
}

std::string_view StoredText(std::span<const uint8_t> record, storage::Field f) {
  std::string_view t = storage::TextView(record, f);
  size_t n = t.size();
  while (n > 0 && (t[n - 1] == ' ' || t[n - 1] == '\0')) --n;
  // The result is a view into the record, so it lives no longer than the record's bytes.
  return t.substr(0, n);
}

uint64_t ThreadsFor(uint64_t items, uint64_t least) {
  // A least of 0 is taken as 1 to avoid dividing by zero. With 10000 items and at least 3000 each,
  // 3 threads are used if the share allows it, and with no items still 1.
  return std::clamp<uint64_t>(items / std::max<uint64_t>(least, 1), 1, threads::kShare.Count());
}

void OnThreads(uint64_t n, const std::function<void(uint64_t)>& work) {
  // A failure in a worker is handed back and thrown again here, so the caller sees it on its own
  // thread.
  if (std::exception_ptr failure =
          RunOnThreads(threads::kShare, int(n), [&](int i) { work(uint64_t(i)); }))
    std::rethrow_exception(failure);
}

std::string ProgressLine::Text(uint64_t done, uint64_t total) const {
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::string line = std::to_string(done) + " OF " + std::to_string(total) + " ENTRIES";
  // No rate is shown in the first moments, when the elapsed time may be zero or too short to give
  // a steady figure.
  if (secs > 0.05) line += ", " + std::to_string(static_cast<uint64_t>(done / secs)) + " A SECOND";
  return line;
}

bool ProgressLine::Due(uint64_t done, uint64_t total) {
  auto now = std::chrono::steady_clock::now();
  // At most ten updates a second, except that the final one is let through however soon it comes,
  // so the line ends on the full count.
  if (done != total && now - last_ < std::chrono::milliseconds(100)) return false;
  last_ = now;
  return true;
}

std::string DurationText(double seconds) {
  // What no clock gives (NaN, infinite, a clock that went back) reads as 0.
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  char text[64];
  // Rounded once, to the unit shown, so that 59.96 s reads "1 min 0 s"
  // rather than "60.0 s".
  if (const double ms = std::round(seconds * 1000); ms < 1000) {
    // The unit is chosen after rounding: 0.9996 s rounds to 1000 ms, fails the test and reads "1.0
    // s" instead of "1.000 s".
    std::snprintf(text, sizeof text, "%.3f s", ms / 1000);
  } else if (const double tenths = std::round(seconds * 10); tenths < 600) {
    std::snprintf(text, sizeof text, "%.1f s", tenths / 10);
  } else if (const double whole = std::round(seconds); whole < 3600) {
    std::snprintf(text, sizeof text, "%.0f min %.0f s", std::floor(whole / 60),
                  std::fmod(whole, 60));
  } else {
    // 3725 s gives 1 h, then 125 s remain, which make 2 min, and 5 s are left: "1 h 2 min 5 s".
    std::snprintf(text, sizeof text, "%.0f h %.0f min %.0f s", std::floor(whole / 3600),
                  std::floor(std::fmod(whole, 3600) / 60), std::fmod(whole, 60));
  }
  return text;
}

void AppendColumn(std::string& out, std::string_view cp437, size_t width) {
  // Cut and padded by the CP437 length, where one byte is one column. After conversion a character
  // can take several bytes, so counting those would spoil the alignment.
  cp437 = cp437.substr(0, width);
  if (IsPlainAscii(cp437))
    out.append(cp437);
  else
    AppendCp437AsUtf8(out, cp437);
  out.append(width - cp437.size(), ' ');
}

std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    unsigned char u = static_cast<unsigned char>(ch);
    // Control characters could move the cursor or break a line. Bytes above 127 stay as they are,
    // so the text keeps its length and encoding.
    if (u < 32 || u == 127) ch = '.';
  }
  return out;
}

std::vector<Catalog> OpenCatalogs(const PathResolver& paths,
                                  const std::vector<std::string>& catalogFileNames) {
  std::vector<Catalog> catalogs;
  std::vector<std::pair<dev_t, ino_t>> seen;
  // An empty list still makes one pass, which opens the current catalog.
  for (size_t i = 0; i < std::max<size_t>(1, catalogFileNames.size()); ++i) {
    Catalog c = catalogFileNames.empty() ? OpenCurrentCatalog(paths)
                                         : OpenNamedCatalog(paths, catalogFileNames[i]);
    struct stat st;
    const std::string data = c.Path(c.names().catalogFileName);
    if (::stat(data.c_str(), &st) != 0)
      throw CatalogProblem(c.names().catalogFileName + ": no such catalog file (" + data + ")");
    std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    // Device and inode tell whether two names lead to the same data file, so a catalog named twice
    // is opened once, at its first place in the list.
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    catalogs.push_back(std::move(c));
  }
  return catalogs;
}

void WriteLines(const std::string& path, const Catalog& c, const std::vector<std::string>& lines) {
  OutputFile out(path, c);
  std::string text;
  for (const std::string& line : lines) {
    // The lines arrive in CP437 and the file is written in UTF-8.
    AppendCp437AsUtf8(text, line);
    text += '\n';
  }
  out.Write(text);
  out.Commit();
}

OutputFile::OutputFile(std::string path, const Catalog& c)
    : OutputFile(std::move(path), std::span<const Catalog>(&c, 1)) {}

OutputFile::OutputFile(std::string path, std::span<const Catalog> catalogs)
    : path_(std::move(path)) {
  struct stat out;
  // A path that does not exist yet cannot be one of the catalog's files, and "-" is not looked up
  // as a file at all.
  if (path_ != "-" && ::stat(path_.c_str(), &out) == 0) {
    for (const Catalog& c : catalogs) {
      const storage::CatalogNames& n = c.names();
      std::vector<std::string> own = {std::string(storage::kSettingsFileName), n.catalogFileName,
                                      n.advancedFileName, n.professionalFileName,
                                      n.controlFileName};
      if (auto indexes = storage::IndexFileNames(n.catalogFileName))
        own.insert(own.end(), indexes->begin(), indexes->end());
      for (const std::string& name : own) {
        struct stat st;
        std::string p;
        // A name that cannot be resolved has no file to compare with, so it is passed over rather
        // than stopping the output.
        try {
          p = c.Path(name);
        } catch (const PlatformError&) {
          continue;
        }
        // Compared by device and inode rather than by path, so a link or another spelling of the
        // name is recognised too.
        if (::stat(p.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino)
          throw CatalogProblem(path_ + ": one of the catalog's own files; not replaced");
      }
    }
  }
  try {
    // Made after the comparison above, so a refused path is never opened for output.
    out_ = std::make_unique<vellora::OutputFile>(path_);
  } catch (const PlatformError& e) {
    throw CatalogProblem(e.detail());
  }
}

OutputFile::~OutputFile() = default;

void OutputFile::Write(std::string_view bytes) {
  constexpr size_t kBlock = 1u << 20, kLarge = 64u << 10;
  // A large piece goes out as it is, rather than copied first.
  if (bytes.size() >= kLarge) {
    // What was collected before has to go out first, or the large piece would overtake it.
    Drain();
    WriteAll(bytes);
    return;
  }
  pending_.append(bytes);
  // Small pieces gather until they reach 1 MiB, which keeps the number of writes low.
  if (pending_.size() >= kBlock) Drain();
}

void OutputFile::WriteAll(std::string_view bytes) {
  try {
    out_->Write(bytes);
  } catch (const PlatformError& e) {
    throw CatalogProblem(e.detail());
  }
}

void OutputFile::Drain() {
  WriteAll(pending_);
  pending_.clear();
}

void OutputFile::Commit() {
  // The collected bytes have to be written before the file is committed. The destructor does not
  // write them, so an output that is never committed loses what is still pending.
  Drain();
  try {
    out_->Commit();
  } catch (const PlatformError& e) {
    throw CatalogProblem(e.detail());
  }
}

}  // namespace vellora::toolbox
