// CSV export of the current catalog.
#include "toolbox/export.h"

#include <cstdio>

#include "platform/cp437.h"
#include "platform/error.h"
#include "storage/layout.h"

namespace vellora::toolbox {

namespace st = storage::status;

// Letters and digits are kept, letters in lower case. Apostrophes vanish without splitting the
// word, and each run of other characters becomes one underscore, written only once a further
// letter or digit follows, so no name starts or ends with one: "Artist's  Name" gives
// "artists_name".
std::string HeaderName(const FieldDef& f) {
  std::string out;
  bool gap = false;
  for (char ch : f.name) {
    if (ch == '\'') continue;
    bool word = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
    if (ch >= 'A' && ch <= 'Z') {
      ch = static_cast<char>(ch - 'A' + 'a');
      word = true;
    }
    if (!word) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += '_';
    gap = false;
    out += ch;
  }
  return out;
}

// The order is that of Fields(), and each column keeps the pointer it got there, not a copy of the
// definition. ExportHeader and the row loop of ExportCsv both build on this list, which keeps
// headers and cells aligned.
std::vector<ExportColumn> ExportColumns(const Catalog& c) {
  std::vector<ExportColumn> out;
  for (const FieldDef* f : c.Fields()) out.push_back({HeaderName(*f), c.LabelOf(*f), f});
  return out;
}

std::vector<std::string> ExportHeader(const Catalog& c) {
  std::vector<std::string> out = {"entry", "status"};
  for (const ExportColumn& col : ExportColumns(c)) out.push_back(col.header);
  return out;
}

namespace {

// A field quoted as RFC 4180 has it, its pieces added by `add`.
template <typename Add>
void AppendQuoted(std::string& out, std::string_view t, Add add) {
  // Without a quote, comma or line break the text goes out bare; an empty text therefore gives an
  // empty cell without quotes.
  if (t.find_first_of("\",\n\r") == std::string_view::npos) {
    add(out, t);
    return;
  }
  out += '"';
  size_t from = 0;
  for (;;) {
    // A comma needs no treatment inside quotes, so this search leaves it out. The characters found
    // bypass `add`, which for stored text would turn codes 10 and 13 into glyphs; a quote is
    // doubled, so 7" mix becomes "7"" mix".
    size_t at = t.find_first_of("\"\n\r", from);
    add(out, t.substr(from, at == std::string_view::npos ? at : at - from));
    if (at == std::string_view::npos) break;
    out += t[at];
    if (t[at] == '"') out += '"';
    from = at + 1;
  }
  out += '"';
}

// Whether a cell begins with something a spreadsheet takes for a formula
// (=, +, -, @, a tab or a carriage return), after `apostrophes` or more
// apostrophes.
bool FormulaLike(std::string_view t, size_t apostrophes) {
  size_t at = t.find_first_not_of('\'');
  // `at` is also the number of leading apostrophes. With `apostrophes` 1, '=A1 qualifies (at is 1)
  // and =A1 does not (at is 0); an empty text or one of apostrophes alone never does.
  if (at == std::string_view::npos || at < apostrophes) return false;
  char c = t[at];
  return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

}  // namespace

void AppendCsvField(std::string& out, std::string_view t, bool forSpreadsheet) {
  // A leading apostrophe guards a formula-like cell for a spreadsheet; the
  // import reads one back without it. A text that already begins with
  // apostrophes before such a character gets one more in either export, so
  // the import gives back exactly what was stored.
  if (FormulaLike(t, forSpreadsheet ? 0 : 1)) out += '\'';
  AppendQuoted(out, t, AppendCp437AsUtf8);
}

void AppendCsvUtf8Field(std::string& out, std::string_view utf8) {
  // The pieces are copied byte for byte, since a second conversion from code page 437 would garble
  // every character beyond ASCII.
  AppendQuoted(out, utf8, [](std::string& o, std::string_view piece) { o.append(piece); });
}

ExportReport ExportCsv(const Catalog& c, bool withDeleted,
                       const std::function<void(std::string_view)>& sink, const Progress& progress,
                       bool forSpreadsheet) {
  ExportReport report;
  const std::vector<ExportColumn> columns = ExportColumns(c);
  std::string out;
  out.reserve(1 << 20);
  bool first = true;
  for (const std::string& h : ExportHeader(c)) {
    if (!first) out += ',';
    out += h;
    first = false;
  }
  out += '\n';
  EntryReader reader(c);
  report.partialBytes = reader.partialBytes();
  EntryRecords e;
  uint64_t sinceProgress = 0;
  while (reader.Next(e)) {
    // Counted before the status checks, so progress moves on even through long stretches of
    // records that give no row.
    if (++sinceProgress == 4096) {
      sinceProgress = 0;
      if (progress) progress(e.number, reader.total());
    }
    if (e.status == st::kNone) continue;
    if (e.status != st::kInUse && e.status != st::kDeleted) {
      // The old count is tested, so the entry number is kept for the first such record alone.
      if (report.otherStatus++ == 0) report.firstOther = e.number;
      continue;
    }
    // A deleted entry left out at the caller's wish enters no count, so the summary does not
    // mention it.
    if (e.status == st::kDeleted && !withDeleted) continue;
    ++report.rows;
    if (e.status == st::kDeleted) ++report.deleted;
    char number[16];
    // The format brings its own comma, so the status follows directly. Ten digits, the comma and
    // the terminator take 12 of the 16 bytes.
    int n = std::snprintf(number, sizeof number, "%u,", e.number);
    out.append(number, static_cast<size_t>(n));
    out += e.status == st::kInUse ? kCsvInUse : kCsvDeleted;
    for (const ExportColumn& col : columns) {
      out += ',';
      AppendCsvField(out, StoredText(e.Of(col.field->file), col.field->record), forSpreadsheet);
    }
    out += '\n';
    // Rows gather up to 1,044,480 bytes, 4,096 short of the reserved 1 MiB, which usually spares a
    // reallocation for the last row. The buffer is reused after the call, so `sink` must use or
    // copy the piece before it returns.
    if (out.size() >= (1u << 20) - 4096) {
      sink(out);
      out.clear();
    }
  }
  // Hands over the rest; for a catalog without rows this is the header line alone.
  sink(out);
  if (progress) progress(reader.total(), reader.total());
  return report;
}

// The first line is present in every case and the warnings follow it. HtmlSummary skips that first
// line by position, so it has to stay first and stay a single line.
std::vector<std::string> ExportSummary(const ExportReport& r, const std::string& where) {
  std::vector<std::string> lines;
  std::string line = "EXPORTED " + std::to_string(r.rows) + " ENTRIES";
  if (r.deleted) line += " (" + std::to_string(r.deleted) + " DELETED)";
  lines.push_back(line + " TO " + where + ".");
  if (r.otherStatus)
    lines.push_back("LEFT OUT " + std::to_string(r.otherStatus) +
                    " RECORDS WITH A STATUS OTHER THAN IN USE OR DELETED (FIRST: ENTRY " +
                    std::to_string(r.firstOther) + ").");
  if (r.partialBytes)
    lines.push_back("THE DATA FILE ENDS IN A PARTIAL RECORD OF " + std::to_string(r.partialBytes) +
                    " BYTES, LEFT OUT.");
  return lines;
}

}  // namespace vellora::toolbox
