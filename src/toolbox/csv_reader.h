// Reading CSV text (RFC 4180): fields separated by commas, rows ended by LF
// or CRLF; a field in double quotes may hold commas, doubled quotes and line
// breaks, kept as they stand. The caller holds the whole text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::toolbox {

struct CsvRow {
  // The fields; only the first `size` are this row's (the strings are kept
  // between rows so that reading a long file allocates little).
  std::vector<std::string> fields;
  size_t size = 0;
  uint64_t line = 0;  // line of the text the row begins on, from 1
  std::string error;  // why the row cannot be read; empty when it can
};

class CsvReader {
 public:
  // A UTF-8 byte order mark at the start is passed over.
  explicit CsvReader(std::string_view text);
  // Reads the next row, passing over empty lines; false at the end. A row
  // that cannot be read (a quote inside an unquoted field, text after a
  // closing quote, a quote never closed) gets its error, and reading goes
  // on at the next line.
  bool Next(CsvRow& row);
  // Bytes read so far, for progress.
  size_t position() const { return pos_; }

 private:
  void SkipLine();
  std::string_view t_;
  size_t pos_ = 0;
  uint64_t line_ = 1;
};

}  // namespace vellora::toolbox
