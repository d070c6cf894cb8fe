// The CSV reader.
#include "toolbox/csv_reader.h"

namespace vellora::toolbox {

CsvReader::CsvReader(std::string_view text) : t_(text) {
  if (t_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

void CsvReader::SkipLine() {
  size_t at = t_.find('\n', pos_);
  pos_ = at == std::string_view::npos ? t_.size() : at + 1;
  ++line_;
}

bool CsvReader::Next(CsvRow& row) {
  // Empty lines are no rows.
  while (pos_ < t_.size() && (t_[pos_] == '\n' || t_.substr(pos_, 2) == "\r\n")) {
    pos_ += t_[pos_] == '\n' ? 1 : 2;
    ++line_;
  }
  if (pos_ >= t_.size()) return false;
  row.size = 0;
  row.line = line_;
  row.error.clear();
  for (;;) {
    if (row.fields.size() == row.size) row.fields.emplace_back();
    std::string& f = row.fields[row.size++];
    f.clear();
    if (pos_ < t_.size() && t_[pos_] == '"') {
      ++pos_;
      for (;;) {
        size_t at = t_.find('"', pos_);
        if (at == std::string_view::npos) {
          row.error = "a quote is never closed";
          pos_ = t_.size();
          return true;
        }
        std::string_view piece = t_.substr(pos_, at - pos_);
        for (char ch : piece)
          if (ch == '\n') ++line_;
        f.append(piece);
        pos_ = at + 1;
        if (pos_ < t_.size() && t_[pos_] == '"') {
          f += '"';
          ++pos_;
          continue;
        }
        break;
      }
    } else {
      size_t at = pos_;
      while (at < t_.size() && t_[at] != ',' && t_[at] != '\n' && t_[at] != '"') ++at;
      if (at < t_.size() && t_[at] == '"') {
        row.error = "a quote inside a field that does not begin with one";
        SkipLine();
        return true;
      }
      size_t end = at;
      if (end > pos_ && t_[end - 1] == '\r' && (end == t_.size() || t_[end] == '\n')) --end;
      f.append(t_.substr(pos_, end - pos_));
      pos_ = end;
    }
    // After a field: a comma, the end of the row, or the end of the text.
    if (pos_ >= t_.size()) return true;
    if (t_[pos_] == ',') {
      ++pos_;
      continue;
    }
    if (t_[pos_] == '\n' || t_.substr(pos_, 2) == "\r\n") {
      pos_ += t_[pos_] == '\n' ? 1 : 2;
      ++line_;
      return true;
    }
    if (t_.substr(pos_) == "\r") {  // a CRLF cut short at the end of the text
      pos_ = t_.size();
      return true;
    }
    row.error = "text after the closing quote of a field";
    SkipLine();
    return true;
  }
}

}  // namespace vellora::toolbox
