// Reading CSV as spreadsheets write it, as a stream: fields separated by a
// comma, a semicolon or a tab (found from the header row unless given),
// rows ended by CRLF, LF or CR alone; a field in double quotes may hold
// separators, doubled quotes and line breaks, kept as they stand. Memory
// holds one row, and a row past the row limit is passed over unstored.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolbox/import_source.h"

namespace vellora::toolbox {

struct CsvRow {
  // The fields; only the first `size` are this row's (the strings are kept
  // between rows, and an empty field allocates nothing).
  std::vector<std::string> fields;
  size_t size = 0;
  uint64_t line = 0;  // line of the text the row begins on, from 1
  std::string error;  // why the row cannot be read; empty when it can
};

class CsvReader {
 public:
  // A UTF-8 byte order mark at the start is passed over.
  explicit CsvReader(std::unique_ptr<ByteInput> input, CsvDialect dialect = {});
  // Text held by the caller (tests, small files).
  explicit CsvReader(std::string_view text, CsvDialect dialect = {});
  // Reads the next row, passing over empty lines; false at the end. A row
  // that cannot be read (a quote inside an unquoted field, text after a
  // closing quote, a quote never closed, more bytes than the row limit)
  // gets its error, and reading goes on at the next line.
  bool Next(CsvRow& row);
  // The separator in use: the one given, or the one of ',', ';' and tab
  // that the header row (the first line) holds most of, a comma when it
  // holds none.
  char delimiter() const { return delimiter_; }
  // Whether the text began with a UTF-16 byte order mark (not UTF-8).
  bool utf16() const { return utf16_; }
  // Bytes read so far, for progress.
  uint64_t position() const { return consumed_ + pos_; }
  uint64_t size() const { return input_->size(); }

 private:
  void Start();
  // Makes at least `n` bytes available from pos_, unless the input ends.
  bool Ahead(size_t n);
  int Peek() { return pos_ < end_ || Ahead(1) ? static_cast<uint8_t>(buf_[pos_]) : -1; }
  // Passes over a line end at pos_ (CRLF, LF or CR); false when none is there.
  bool LineEnd();
  void SkipLine();
  char FindDelimiter();

  std::unique_ptr<ByteInput> input_;
  CsvDialect dialect_;
  char delimiter_ = ',';
  bool utf16_ = false;
  std::vector<char> buf_;
  size_t pos_ = 0, end_ = 0;
  uint64_t consumed_ = 0;  // bytes dropped from the buffer's front
  bool eof_ = false;
  uint64_t line_ = 1;
};

// Whether a CSV cell as a spreadsheet export writes it (a leading
// apostrophe guarding one that begins with =, +, -, @, a tab or a carriage
// return, or with further apostrophes before one) is guarded.
bool SpreadsheetGuarded(std::string_view cell);

}  // namespace vellora::toolbox
