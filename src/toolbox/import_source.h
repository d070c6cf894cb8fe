// What every import format is read into before it is checked: records of
// named columns (UTF-8 text, the file's own names), with an album's tracks
// and an entry's loans, read as a stream from a file, standard input or a
// zip archive's member. A format is a reader of these and a mapping table
// (import_formats.h); the checking and writing are the same for all.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::toolbox {

// The bytes of the file imported, read in blocks, and read again from the
// start for the writing pass. Errors raise CatalogProblem.
class ByteInput {
 public:
  virtual ~ByteInput() = default;
  // Up to `size` bytes; 0 at the end.
  virtual size_t Read(char* to, size_t size) = 0;
  virtual void Rewind() = 0;
  // The bytes to read in all, for progress; 0 when not known.
  virtual uint64_t size() const { return 0; }
};

// A file by path; "-" is standard input, which (like any file that cannot
// be read twice, such as a pipe) is first copied to an unnamed temporary
// file, so memory never holds it.
std::unique_ptr<ByteInput> OpenFileInput(const std::string& path);
// Text held by the caller, which must outlive the input.
std::unique_ptr<ByteInput> OpenTextInput(std::string_view text);

// A zip archive's member expands to at most this many bytes; past it the
// import stops (a damaged or hostile archive).
inline constexpr uint64_t kMaxZipMemberBytes = uint64_t{1} << 30;

struct ImportTrack {
  std::string title, artist, length;
};

// A loan as the other program held it; dates as YYYY-MM-DD where the file
// gives a date it can be read from.
struct ImportLoan {
  std::string borrower, date, due, note;
};

struct ImportRecord {
  uint64_t line = 0;  // line of the file the record begins on, from 1
  // Values by column index (RecordSource::columns); the first `size` are
  // this record's, and a column past `size` is empty. The strings are kept
  // between records so that a long file allocates little.
  std::vector<std::string> values;
  size_t size = 0;
  std::string error;  // why the record cannot be read; empty when it can
  std::vector<ImportTrack> tracks;
  std::vector<ImportLoan> loans;
  std::string id;  // the file's own id of the record, where loans name it

  const std::string& Value(size_t column) const;
  void Clear();
};

enum class ImportFormat { Csv, Tellico, GCstar, Clz, DataCrow };
// "CSV", "TELLICO", "GCSTAR", "CLZ MUSIC", "DATA CROW".
const char* FormatName(ImportFormat f);

// How a CSV file is read.
struct CsvDialect {
  char delimiter = 0;  // ',', ';' or '\t'; 0: found from the header row
  // A row longer than this many bytes is refused unread (0: no limit).
  size_t rowLimit = 0;
};

class RecordSource {
 public:
  virtual ~RecordSource() = default;
  virtual ImportFormat format() const = 0;
  // The columns named so far. CSV names them all in its header; the other
  // formats name a column when a record first holds it.
  const std::vector<std::string>& columns() const { return columns_; }
  // Reads the file once, telling `each` every record in turn (the record
  // is valid during the call). An XML file that is not well formed raises
  // CatalogProblem with its line.
  virtual void ForEach(const std::function<void(const ImportRecord&)>& each) = 0;
  // Bytes read so far and in all, for progress (0 when not known).
  virtual uint64_t position() const { return 0; }
  virtual uint64_t size() const { return input_ ? input_->size() : 0; }
  // The separator of a CSV file; 0 for the other formats.
  virtual char delimiter() const { return 0; }
  // Loans the file gives apart from their records (Tellico's borrowers, at
  // its end), by the record's id; complete once every record was read.
  virtual std::vector<ImportLoan> LoansOf(const std::string& /*id*/) const { return {}; }

 protected:
  explicit RecordSource(std::unique_ptr<ByteInput> input) : input_(std::move(input)) {}
  // The index of a column, named now when it is new.
  size_t Column(std::string_view name);
  // Sets a record's value, the record growing to hold the column; a value
  // given twice is joined with "; " (a list).
  static void Put(ImportRecord& r, size_t column, std::string_view value);

  std::unique_ptr<ByteInput> input_;
  std::vector<std::string> columns_;
  size_t hint_ = 0;  // where Column looks first
};

// A file's format from its content, not its name: a zip archive holding
// tellico.xml is Tellico's, XML by its root element (tellico, a collection
// of GCstar, musicinfo, data-crow-objects), anything else CSV. `csvOnly`
// takes the file as CSV whatever it holds. Raises CatalogProblem for XML
// of no known format and for an archive without the member.
std::unique_ptr<RecordSource> OpenRecordSource(std::unique_ptr<ByteInput> input,
                                               const CsvDialect& dialect, bool csvOnly);

// The readers, for OpenRecordSource.
std::unique_ptr<RecordSource> OpenCsvSource(std::unique_ptr<ByteInput> input,
                                            const CsvDialect& dialect);
// A record whose stored text passes `limit` bytes is refused unstored.
std::unique_ptr<RecordSource> OpenXmlSource(std::unique_ptr<ByteInput> input, ImportFormat f,
                                            size_t limit);
// The member tellico.xml of a zip archive, expanded as it is read.
std::unique_ptr<ByteInput> OpenZipMember(std::unique_ptr<ByteInput> archive,
                                         const std::string& member);

}  // namespace vellora::toolbox
