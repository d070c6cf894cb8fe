// Export of a catalog as CSV text (RFC 4180, UTF-8, LF line ends): a header
// row, then one row per entry in entry-number order with the entry number,
// its status and every field of the catalog's level in form order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"
#include "toolbox/toolbox.h"

namespace vellora::toolbox {

// Status column values; an import reads them back as status 2 and 9.
inline constexpr std::string_view kCsvInUse = "in use";
inline constexpr std::string_view kCsvDeleted = "deleted";

// One column of the export after the entry number and status: its stable
// header name and the catalog's own label for it.
struct ExportColumn {
  std::string header;
  std::string label;
  const FieldDef* field;
};
std::vector<ExportColumn> ExportColumns(const Catalog& c);
// The header row's names: "entry", "status", then the columns'.
std::vector<std::string> ExportHeader(const Catalog& c);
// A field's header name: its name in snake_case.
std::string HeaderName(const FieldDef& f);

// Stored code page 437 text as the exports write it: UTF-8 glyphs for every
// code, but each byte of `special` is handed to `escape`, which appends what
// stands for it. `special` holds the codes 10 and 13 at least, so that line
// breaks are never written as their glyphs.
template <class Escape>
void AppendExportText(std::string& out, std::string_view cp437, std::string_view special,
                      Escape escape) {
  size_t from = 0;
  for (;;) {
    size_t at = cp437.find_first_of(special, from);
    AppendCp437AsUtf8(out, cp437.substr(from, at == std::string_view::npos ? at : at - from));
    if (at == std::string_view::npos) return;
    escape(out, cp437[at]);
    from = at + 1;
  }
}

// One CSV field: quoted when it holds a quote, a comma or a line break
// (stored codes 10 and 13, written as LF and CR); code page 437 text as
// UTF-8, other codes below 32 as their glyphs. For a spreadsheet, a text
// that begins with =, +, -, @, a tab or a carriage return gets a leading
// apostrophe, so that it is not taken for a formula; one that begins with
// apostrophes before such a character gets one more in both cases (the
// import takes one off), so the import reads back what was stored.
void AppendCsvField(std::string& out, std::string_view cp437, bool forSpreadsheet = false);
// The same for a text that is UTF-8 already.
void AppendCsvUtf8Field(std::string& out, std::string_view utf8);

struct ExportReport {
  uint64_t rows = 0;     // entry rows written
  uint64_t deleted = 0;  // of which deleted
  // Records whose status is neither 0, 2 nor 9: left out, as the searches
  // leave them out; the first of them for the message.
  uint64_t otherStatus = 0;
  uint32_t firstOther = 0;
  uint64_t partialBytes = 0;  // a partial record at the end of the data file
  bool problems() const { return otherStatus > 0 || partialBytes > 0; }
};

// Writes the export in pieces to `sink`. Entries in use always, deleted ones
// when `withDeleted`; records that hold no entry (status 0) never.
ExportReport ExportCsv(const Catalog& c, bool withDeleted,
                       const std::function<void(std::string_view)>& sink,
                       const Progress& progress = nullptr, bool forSpreadsheet = false);

// Lines for the end of an export: what was written and what was left out.
std::vector<std::string> ExportSummary(const ExportReport& r, const std::string& where);

}  // namespace vellora::toolbox
