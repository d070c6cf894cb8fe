// The CSV reader, and the CSV record source of the import.
#include "toolbox/csv_reader.h"

#include <algorithm>
#include <cstring>

#include "storage/codec.h"
#include "toolbox/toolbox.h"

namespace vellora::toolbox {

namespace {
// Every refill offers the input at least this much room, 65536 bytes, so looking one byte ahead
// does not mean reading one byte at a time.
constexpr size_t kBlock = 1 << 16;
}

CsvReader::CsvReader(std::unique_ptr<ByteInput> input, CsvDialect dialect)
    : input_(std::move(input)), dialect_(dialect) {
  Start();
}

CsvReader::CsvReader(std::string_view text, CsvDialect dialect)
    : CsvReader(OpenTextInput(text), dialect) {}

void CsvReader::Start() {
  // Three bytes hold the longest mark looked for; a shorter text just gives a shorter view, which
  // matches nothing.
  Ahead(3);
  std::string_view head(buf_.data() + pos_, end_ - pos_);
  if (head.substr(0, 3) == "\xEF\xBB\xBF") pos_ += 3;
  utf16_ = head.substr(0, 2) == "\xFF\xFE" || head.substr(0, 2) == "\xFE\xFF";
  delimiter_ = dialect_.delimiter ? dialect_.delimiter : FindDelimiter();
}

// Unread bytes move to the front of the buffer before more are read, so a call may change pos_ and
// end_ and reallocate buf_. An index or pointer into the buffer taken before it must not be used
// after it.
bool CsvReader::Ahead(size_t n) {
  while (end_ - pos_ < n && !eof_) {
    if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
      consumed_ += pos_;
      end_ -= pos_;
      pos_ = 0;
    }
    if (buf_.size() < std::max(n, kBlock) + end_) buf_.resize(std::max(n, kBlock) + end_);
    size_t got = input_->Read(buf_.data() + end_, buf_.size() - end_);
    if (got == 0) eof_ = true;
    end_ += got;
  }
  return end_ - pos_ >= n;
}

// Only looks ahead: pos_ keeps pointing at the same byte of text, so Next reads the header row
// again as a row. The buffer grows to hold whatever is scanned.
char CsvReader::FindDelimiter() {
  // The header row, up to its first line end outside quotes, or as much of
  // it as the row limit allows.
  const size_t limit = dialect_.rowLimit ? dialect_.rowLimit : size_t{1} << 20;
  size_t counts[3] = {0, 0, 0};
  const char candidates[3] = {',', ';', '\t'};
  bool quoted = false;
  for (size_t i = 0; i < limit; ++i) {
    // Ahead may move pos_, so the byte's index is worked out afresh after it.
    if (pos_ + i >= end_ && !Ahead(i + 1)) break;
    char c = buf_[pos_ + i];
    // A doubled quote flips this twice and so leaves it as it was.
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '\n' || c == '\r') break;
    for (int k = 0; k < 3; ++k)
      if (c == candidates[k]) ++counts[k];
  }
  int best = 0;
  // A tie goes to the earlier candidate: one comma and one semicolon give the comma.
  for (int k = 1; k < 3; ++k)
    if (counts[k] > counts[best]) best = k;
  return candidates[best];
}

bool CsvReader::LineEnd() {
  int c = Peek();
  if (c == '\n') {
    ++pos_;
    ++line_;
    return true;
  }
  if (c == '\r') {
    ++pos_;
    // Peek refills the buffer if need be, so a CRLF split between two reads still counts as one
    // line.
    if (Peek() == '\n') ++pos_;
    ++line_;
    return true;
  }
  return false;
}

void CsvReader::SkipLine() {
  for (int c = Peek(); c >= 0 && c != '\n' && c != '\r'; c = Peek()) ++pos_;
  LineEnd();
}

bool CsvReader::Next(CsvRow& row) {
  // Empty lines are no rows.
  while (LineEnd()) {
  }
  if (Peek() < 0) return false;
  row.size = 0;
  row.line = line_;
  row.error.clear();
  const size_t limit = dialect_.rowLimit;
  size_t bytes = 0;
  bool over = false;  // past the limit: read on to the row's end, keep nothing
  // Called after bytes are counted and before they are stored, so an overlong row never grows past
  // the limit in memory. With a limit of 10, "abcde,fghij" counts 5, 6, then 11 bytes: the row
  // loses its fields and gets the error. A limit of 0 means none.
  auto overLimit = [&]() __attribute__((always_inline)) {
    if (!over && limit && bytes > limit) [[unlikely]] {
      over = true;
      row.error = "longer than " + std::to_string(limit) + " bytes";
      row.size = 0;
    }
    return over;
  };
  for (;;) {
    // Stays null for a field begun past the limit, so every write through it has to stand behind
    // an overLimit() that returned false.
    std::string* f = nullptr;
    if (!over) {
      if (row.fields.size() == row.size) row.fields.emplace_back();
      f = &row.fields[row.size++];
      f->clear();
    }
    if (Peek() == '"') {
      ++pos_;
      ++bytes;
      for (;;) {
        if (pos_ >= end_ && !Ahead(1)) {
          // A row already past the limit keeps that error, here and below.
          if (!over) row.error = "a quote is never closed";
          return true;
        }
        // A run without quotes or line ends is taken whole.
        size_t run = pos_;
        while (run < end_ && buf_[run] != '"' && buf_[run] != '\n' && buf_[run] != '\r') ++run;
        if (run > pos_) {
          bytes += run - pos_;
          if (!overLimit()) f->append(buf_.data() + pos_, run - pos_);
          pos_ = run;
          continue;
        }
        char c = buf_[pos_++];
        ++bytes;
        if (c == '"') {
          // Two quotes stand for one, so "a""b" in quotes gives a"b; a single one closes the
          // field.
          if (Peek() == '"') {
            ++pos_;
            ++bytes;
            if (!overLimit()) *f += '"';
            continue;
          }
          break;
        }
        // A line break inside the quotes is kept as it stands.
        if (!overLimit()) *f += c;
        // A CRLF is counted at its LF, so it adds one line and not two.
        if (c == '\n' || (c == '\r' && Peek() != '\n')) ++line_;
      }
      int next = Peek();
      if (next >= 0 && next != delimiter_ && next != '\n' && next != '\r') {
        if (!over) row.error = "text after the closing quote of a field";
        // The rest of the line is dropped without regard to quotes, so reading resumes after the
        // very next line end.
        SkipLine();
        return true;
      }
    } else {
      for (;;) {
        if (pos_ >= end_ && !Ahead(1)) break;
        size_t run = pos_;
        while (run < end_ && buf_[run] != delimiter_ && buf_[run] != '\n' && buf_[run] != '\r' &&
               buf_[run] != '"')
          ++run;
        bytes += run - pos_;
        if (!overLimit()) f->append(buf_.data() + pos_, run - pos_);
        pos_ = run;
        // Stopping short of end_ means a separator, line end or quote was met; otherwise the
        // buffer ran out and the field goes on in the next read.
        if (run < end_) break;
      }
      if (Peek() == '"') {
        if (!over) row.error = "a quote inside a field that does not begin with one";
        SkipLine();
        return true;
      }
    }
    // Catches quotes counted since the last test: with a limit of 5, "abcd" in its quotes passes
    // at 5 bytes and is over at 6 with the closing quote.
    overLimit();
    // After a field: a separator, the end of the row, or the end of the text.
    int c = Peek();
    if (c < 0) return true;
    if (c == delimiter_) {
      // The loop then always begins another field, so a separator at the end of a row gives an
      // empty last field.
      ++pos_;
      ++bytes;
      continue;
    }
    LineEnd();
    return true;
  }
}

// All leading apostrophes are passed over to find the character that matters: '=1 and ''=1 are
// guarded, 'tis is not, nor is a cell of apostrophes alone.
bool SpreadsheetGuarded(std::string_view cell) {
  if (cell.empty() || cell[0] != '\'') return false;
  size_t at = cell.find_first_not_of('\'');
  if (at == std::string_view::npos) return false;
  char c = cell[at];
  return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

namespace {

// A CSV file as records: the header row names the columns.
class CsvSource : public RecordSource {
 public:
  // The input goes to the reader and the base gets none, which is why position and size are
  // answered by the reader. The header is read here, so a bad one throws from the constructor and
  // ForEach begins at the first data row.
  CsvSource(std::unique_ptr<ByteInput> input, const CsvDialect& dialect)
      : RecordSource(nullptr), reader_(std::move(input), dialect) {
    ReadHeader();
  }
  ImportFormat format() const override { return ImportFormat::Csv; }
  char delimiter() const override { return reader_.delimiter(); }
  uint64_t position() const override { return reader_.position(); }
  uint64_t size() const override { return reader_.size(); }

  // The same record is refilled for each row, and rows with an error are handed on too. The stream
  // is used up, so a second call finds no rows.
  void ForEach(const std::function<void(const ImportRecord&)>& each) override {
    ImportRecord r;
    while (reader_.Next(row_)) {
      // Trading the vectors lets both keep their strings' memory; values past r.size are left from
      // earlier rows.
      std::swap(row_.fields, r.values);
      r.size = row_.size;
      r.line = row_.line;
      r.error.swap(row_.error);
      // A cell a spreadsheet export guarded against formulas is read back
      // without its apostrophe.
      for (size_t i = 0; i < r.size; ++i)
        if (SpreadsheetGuarded(r.values[i])) r.values[i].erase(0, 1);
      each(r);
    }
  }

 private:
  void ReadHeader() {
    // Tested first, as the reader takes single bytes and would split such text wrongly.
    if (reader_.utf16()) throw CatalogProblem("THE FILE IS UTF-16 TEXT; SAVE IT AS UTF-8");
    CsvRow header;
    if (!reader_.Next(header)) throw CatalogProblem("THE FILE IS EMPTY");
    if (!header.error.empty())
      throw CatalogProblem("LINE " + std::to_string(header.line) + ": THE HEADER " +
                           storage::UpperName(header.error));
    columns_.clear();
    for (size_t i = 0; i < header.size; ++i) {
      std::string_view name = header.fields[i];
      // A byte order mark belongs at the very start of a file, once.
      if (name.find("\xEF\xBB\xBF") != std::string_view::npos)
        throw CatalogProblem("LINE " + std::to_string(header.line) +
                             ": THE HEADER HOLDS A SECOND BYTE ORDER MARK");
      while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      // An empty name is added as well, so the columns keep the positions of the header's fields.
      columns_.emplace_back(name);
    }
  }

  CsvReader reader_;
  CsvRow row_;
};

}  // namespace

std::unique_ptr<RecordSource> OpenCsvSource(std::unique_ptr<ByteInput> input,
                                            const CsvDialect& dialect) {
  return std::make_unique<CsvSource>(std::move(input), dialect);
}

}  // namespace vellora::toolbox
