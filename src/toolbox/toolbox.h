// What the toolbox's functions share. Each function (export.h, check.h,
// backup.h ...) is a plain function over an open catalog that returns a
// report, called by the utilities program's screens and its command line,
// and by tests; here are the catalog as they open it, the walk over its
// entries, progress lines and output files.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/output_file.h"
#include "platform/unique_fd.h"
#include "session/fields.h"
#include "session/shell_state.h"
#include "storage/catalog_files.h"
#include "storage/index_rebuild.h"
#include "storage/layout.h"

namespace vellora::toolbox {

// A catalog that cannot be read: the message says which file and why.
struct CatalogProblem : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The catalog the settings file names, as the toolbox functions work on it,
// with what its control file says (level, entry count, field labels).
struct Catalog {
  const PathResolver* paths = nullptr;
  storage::CatalogSettings settings;
  bool settingsFileExists = false;
  int levelCode = 0;
  std::string levelName = "COLLECTOR";
  double entryCount = 0;
  std::array<std::string, label::kCount> labels = DefaultFieldLabels();

  const storage::CatalogNames& names() const { return settings.names; }
  // The path of a name as the programs resolve it (drive letters included).
  std::string Path(std::string_view name) const { return paths->Resolve(name); }
  bool advanced() const { return storage::AdvancedLevel(levelCode); }
  bool professional() const { return storage::ProfessionalLevel(levelCode); }
  // The form's fields at the catalog's level, in form order.
  std::vector<const FieldDef*> Fields() const;
  // The field's label as the form shows it: fixed text or the catalog's own,
  // without trailing blanks.
  std::string LabelOf(const FieldDef& f) const;
};

// Reads the settings file in the resolver's directory and the named
// catalog's control file without creating either: a missing settings file
// stands for the default catalog, as it does for a first start of the
// catalog program, and a missing control file for a new catalog. Raises
// PlatformError when a name cannot be resolved (a drive not ready) and
// CatalogProblem when a file cannot be read.
Catalog OpenCurrentCatalog(const PathResolver& paths);
// The same for the catalog whose data file is `catalogFileName` (such as
// JAZZ.DAT or A:JAZZ.DAT), whichever catalog the settings file names; the
// colours and the index feature still come from the settings file.
Catalog OpenNamedCatalog(const PathResolver& paths, const std::string& catalogFileName);

// A whole file mapped for reading; empty for a missing or empty file.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  // False with errno set when the file exists but cannot be read or mapped.
  // `sequential` tells the system the file is read from start to end.
  bool Open(const std::string& path, bool sequential = true);
  bool exists() const { return exists_; }
  uint64_t size() const { return size_; }
  const uint8_t* data() const { return data_; }
  // Lets go of the pages of bytes [from, to) that are held in memory for
  // this mapping alone (whole pages only); they read back from the file
  // when they are touched again. For a pass through a large file that
  // should not hold all of it at once.
  void Release(uint64_t from, uint64_t to) const;

 private:
  UniqueFd fd_;
  bool exists_ = false;
  uint64_t size_ = 0;
  const uint8_t* data_ = nullptr;
};

// One record of each data file the level has, for one entry, with its
// number and status; a page the level lacks, or a record past the end of
// its file, reads as zero bytes.
using storage::EntryRecords;

// Walks the entries of a catalog from 1 to the last whole record of its data
// file, reading each file once, in large blocks.
class EntryReader {
 public:
  explicit EntryReader(const Catalog& c);
  // Only the entries with index [first, first + count) of the data file
  // (from 0), cut to the file's end; for walks shared among threads.
  EntryReader(const Catalog& c, uint64_t first, uint64_t count);
  ~EntryReader();
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  // Entries in the data file (whole records only).
  uint64_t total() const { return total_; }
  // Bytes of a partial record at the end of the data file (a damaged file).
  uint64_t partialBytes() const { return partial_; }
  // The next entry, or false at the end. The spans stay valid until the
  // next call.
  bool Next(EntryRecords& e);
  // Entry n (from 1) out of turn, for a few entries found by a walk; it
  // does not move the walk.
  EntryRecords At(uint32_t n);

 private:
  struct Source {
    UniqueFd fd;
    int length = 0;
    std::string path;
    std::vector<uint8_t> block;
  };
  // Reads `count` records of a source from entry index `first`.
  static void Fill(const Source& s, std::vector<uint8_t>& block, uint64_t first, uint64_t count);

  Source sources_[3];
  std::vector<uint8_t> single_[3];  // the records At reads
  int used_ = 1;
  uint64_t total_ = 0, partial_ = 0;
  uint64_t next_ = 0;        // index of the next entry (from 0)
  uint64_t end_ = 0;         // index past the last entry of the walk
  uint64_t blockFirst_ = 0;  // entry index of the block's first record
  uint64_t blockCount_ = 0;
};

// A stored text field as the utilities show and write it: trailing blanks
// and zero bytes (which both mean nothing stored) dropped.
std::string_view StoredText(std::span<const uint8_t> record, storage::Field f);

// How many threads share `items` when each is to take at least `least` of
// them: at least 1, at most the budget of threads::kShare.
uint64_t ThreadsFor(uint64_t items, uint64_t least);
// Runs work(i) for each i below n, on n threads (the first on this one, as
// are those no thread could be had for), and raises the failure of the
// lowest i that failed once all have ended.
void OnThreads(uint64_t n, const std::function<void(uint64_t)>& work);

// Progress of long work: entries done of the total. Called now and then.
using Progress = std::function<void(uint64_t done, uint64_t total)>;

// "DONE OF TOTAL ENTRIES, RATE A SECOND", the rate since construction.
class ProgressLine {
 public:
  ProgressLine() : start_(std::chrono::steady_clock::now()) {}
  std::string Text(uint64_t done, uint64_t total) const;
  // True at most ten times a second, and always at the end.
  bool Due(uint64_t done, uint64_t total);

 private:
  std::chrono::steady_clock::time_point start_, last_{};
};

// A time as people read it: "0.006 s" below a second, "1.2 s" below a
// minute, "2 min 5 s" below an hour, then "1 h 2 min 5 s". Every time the
// utilities report goes through it.
std::string DurationText(double seconds);

// Code page 437 text cut or padded with blanks to `width` characters and
// added to `out` as UTF-8: a column of a listing.
void AppendColumn(std::string& out, std::string_view cp437, size_t width);

// A text from a file made safe to show: bytes below 32 and 127 become '.'.
// The bytes stay code page 437; the command line converts them to UTF-8.
std::string Printable(std::string_view text);

// The catalogs whose data files are named (such as JAZZ.DAT; the current one
// when none is), each with its data file there; a catalog named twice, in
// any spelling, is there once. Raises CatalogProblem or PlatformError.
std::vector<Catalog> OpenCatalogs(const PathResolver& paths,
                                  const std::vector<std::string>& catalogFileNames);

// Output to a file by the one output rule of both programs (see
// platform/output_file.h): a regular file is replaced only once the output
// is whole, so a failure leaves an earlier file as it was; a link is
// followed to its target; a pipe, a device or standard output ("-") is
// written directly. Errors raise CatalogProblem; so does a path that names
// one of the catalog's own files (its data, control and index files and the
// settings file), which the output must never replace.
class OutputFile;
// Code page 437 text lines written as UTF-8 with LF line ends through an
// OutputFile.
void WriteLines(const std::string& path, const Catalog& c, const std::vector<std::string>& lines);

class OutputFile {
 public:
  OutputFile(std::string path, const Catalog& catalog);
  // Refuses the own files of every one of the catalogs.
  OutputFile(std::string path, std::span<const Catalog> catalogs);
  ~OutputFile();  // removes the temporary when not committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(std::string_view bytes);
  // Writes out what is pending and puts the file in place.
  void Commit();
  const std::string& path() const { return path_; }

 private:
  void Drain();
  void WriteAll(std::string_view bytes);
  std::string path_;
  std::unique_ptr<vellora::OutputFile> out_;
  std::string pending_;
};

}  // namespace vellora::toolbox
