// The web page of one or more catalogs: the markup written here, the
// entries as one JSON document in a data block, and the script and style
// that search, sort and draw them (html_page.js and html_page.css, built in).
#include "toolbox/html_export.h"

#include <nettle/base64.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "html_page_assets.h"
#include "platform/error.h"
#include "session/entry_load.h"
#include "storage/codec.h"
#include "storage/layout.h"
#include "toolbox/stats.h"

namespace vellora::toolbox {

namespace st = storage::status;

namespace {

// How the page sorts a column: text in the reader's language, years and
// chart positions as numbers, the value by the number the reports read.
const char* KindOf(const FieldDef& f) {
  // Slots not named here leave the switch and count as text. ExportHtml writes the result as the
  // column's "kind" in the page data.
  switch (f.slot) {
    case slot::kValue: return "value";
    case slot::kYearReleased: return "year";
    case slot::kHighestChart:
    case slot::kYearEndChart: return "number";
  }
  return "text";
}

// "sha256-" and the base64 of the text's SHA-256: the form a
// Content-Security-Policy names an inline script or style by.
std::string CspHash(std::string_view text) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  // The 32 bytes of the digest give 44 base64 characters, padding included. base64_encode_raw adds
  // no terminator, so the string is built with an explicit length.
  char b64[BASE64_ENCODE_RAW_LENGTH(SHA256_DIGEST_SIZE)];
  base64_encode_raw(b64, sizeof digest, digest);
  return "'sha256-" + std::string(b64, sizeof b64) + "'";
}

void AppendNumber(std::string& out, double v) {
  char buf[32];
  // Without a format argument to_chars writes the shortest text that reads back as the same
  // double, with a point in any locale: 12.5 gives 12.5. `v` must be finite, as JSON has no form
  // for other values. On an error a 0 keeps the row's place filled.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, ec == std::errc() ? static_cast<size_t>(end - buf) : 0);
  if (ec != std::errc()) out += '0';
}

void AppendUnsigned(std::string& out, uint64_t v) {
  char buf[24];
  // The largest 64-bit value has 20 digits, so 24 bytes always suffice and the error code needs no
  // look.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(end - buf));
}

std::string WrittenText(std::time_t t, const char* format) {
  std::tm tm{};
  // Local time of the machine that writes the page, without a zone. Should the result not fit,
  // strftime returns 0 and the text is empty; the two formats used here take 16 characters for a
  // four-digit year.
  localtime_r(&t, &tm);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// The catalogs' names for the title and the heading: "JAZZ, WANTS".
std::string NamesOf(std::span<const Catalog> catalogs) {
  // The names are joined as stored, in code page 437 and unescaped; ExportHtml passes the result
  // through AppendHtmlText for both the title and the heading.
  std::string out;
  for (const Catalog& c : catalogs) out += (out.empty() ? "" : ", ") + c.names().catalogName;
  return out;
}

}  // namespace

bool HtmlReport::problems() const {
  return std::any_of(catalogs.begin(), catalogs.end(),
                     [](const HtmlCatalogReport& c) { return c.rows.problems(); });
}

void AppendJsonText(std::string& out, std::string_view t) {
  out += '"';
  AppendExportText(out, t, "\"\\<>&\n\r", [](std::string& o, char ch) {
    switch (ch) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '<': o += "\\u003c"; break;
      case '>': o += "\\u003e"; break;
      case '&': o += "\\u0026"; break;
      case '\n': o += "\\n"; break;
      case '\r': o += "\\r"; break;
    }
  });
  out += '"';
}

void AppendHtmlText(std::string& out, std::string_view t) {
  AppendExportText(out, t, "&<>\"'\n\r", [](std::string& o, char ch) {
    switch (ch) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      case '\'': o += "&#39;"; break;
      // Reached by the two line break codes, which are in the list only so that they are written
      // as line breaks and not as glyphs.
      default: o += ch;
    }
  });
}

std::string LanguageOfLocale(std::string_view locale) {
  // Cuts off the character set and any modifier, then splits at the underscore: de_DE.UTF-8
  // becomes de-DE and es_419 becomes es-419. C and POSIX fail the length check of two or three
  // letters and give an empty result; a region of another form is dropped and the language kept.
  locale = locale.substr(0, locale.find_first_of(".@"));
  std::string_view language = locale.substr(0, locale.find('_'));
  std::string_view region =
      language.size() < locale.size() ? locale.substr(language.size() + 1) : "";
  auto all = [](std::string_view s, auto test) { return std::all_of(s.begin(), s.end(), test); };
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (language.size() < 2 || language.size() > 3 || !all(language, lower)) return {};
  if (region.empty()) return std::string(language);
  if ((region.size() == 2 && all(region, upper)) || (region.size() == 3 && all(region, digit)))
    return std::string(language) + "-" + std::string(region);
  return std::string(language);
}

std::string LanguageOfEnvironment() {
  // The first variable that is set and not empty decides, even if it names no language: with
  // LC_ALL=C the result is empty whatever LANG says. LC_COLLATE comes before LANG because the page
  // sorts text by this language.
  for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"})
    if (const char* v = std::getenv(name); v && *v) return LanguageOfLocale(v);
  return {};
}

std::string DefaultHtmlName(const Catalog& c) {
  return storage::UpperName(c.names().catalogName) + ".HTM";
}

HtmlReport ExportHtml(std::span<const Catalog> catalogs, const HtmlOptions& options,
                      const std::function<void(std::string_view)>& sink, const Progress& progress) {
  HtmlReport report;
  // Thrown before anything reaches `sink`; the front() below needs at least one catalog.
  if (catalogs.empty()) throw CatalogProblem("no catalog for the page");
  // The columns are those of the highest level among the catalogs; a
  // catalog of a lower level has the first of them.
  const Catalog* widest = &catalogs.front();
  for (const Catalog& c : catalogs)
    if (c.Fields().size() > widest->Fields().size()) widest = &c;
  const std::vector<ExportColumn> columns = ExportColumns(*widest);
  // The policy hashes are taken over these two strings, so the same bytes must stand between the
  // style and script tags further down. Even one added line break there would make the browser
  // refuse them.
  const std::string script(kHtmlPageScript), style(kHtmlPageStyle);
  const std::time_t written = options.written ? options.written : std::time(nullptr);

  std::string out;
  out.reserve(1 << 20);
  out += "<!DOCTYPE html>\n<html";
  if (!options.language.empty()) out += " lang=\"" + options.language + "\"";
  // The policy forbids everything by default and admits just the inline script and style whose
  // hashes it lists, so the page can load nothing from elsewhere. The data block is exempt,
  // because its JSON type means it is never run.
  out +=
      ">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src " +
      CspHash(script) + "; style-src " + CspHash(style) +
      "; base-uri 'none'; form-action 'none'\">\n<title>";
  const std::string names = NamesOf(catalogs);
  AppendHtmlText(out, names);
  out += "</title>\n<style>" + style + "</style>\n</head>\n<body>\n<header>\n<h1>";
  AppendHtmlText(out, names);
  out += "</h1>\n<ul id=\"catalogs\"></ul>\n<p>Written <time datetime=\"" +
         WrittenText(written, "%Y-%m-%dT%H:%M") + "\">" + WrittenText(written, "%Y-%m-%d %H:%M") +
         "</time></p>\n";
  out +=
      "<div class=\"tools\">\n"
      "<input id=\"q\" type=\"search\" placeholder=\"Search every field\" "
      "aria-label=\"Search every field\" autocomplete=\"off\" spellcheck=\"false\">\n";
  if (catalogs.size() > 1)
    out += "<select id=\"cat\" aria-label=\"Catalog\"><option value=\"-1\">All catalogs</option>";
  // The option values are places in `catalogs`, the same numbers that begin each row, with -1 for
  // all of them. With a single catalog the condition skips the loop, as no select element was
  // opened.
  for (size_t i = 0; catalogs.size() > 1 && i < catalogs.size(); ++i) {
    out += "<option value=\"" + std::to_string(i) + "\">";
    AppendHtmlText(out, catalogs[i].names().catalogName);
    out += "</option>";
  }
  if (catalogs.size() > 1) out += "</select>\n";
  out +=
      "</div>\n<p id=\"count\" role=\"status\"><span id=\"shown\">0</span> of <span "
      "id=\"of\">0</span> entries shown, value total <span id=\"total\">0.00</span></p>\n"
      "</header>\n<main id=\"box\" tabindex=\"0\" aria-label=\"Entries\">\n"
      "<table id=\"grid\"><thead><tr></tr></thead><tbody></tbody></table>\n"
      "<p id=\"none\" hidden>No entry matches.</p>\n</main>\n"
      "<noscript><p>This page needs JavaScript to show its entries.</p></noscript>\n"
      "<script id=\"catalog-data\" type=\"application/json\">{\"catalogs\":[";
  for (size_t i = 0; i < catalogs.size(); ++i) {
    const Catalog& c = catalogs[i];
    out += i ? ",\n{\"name\":" : "\n{\"name\":";
    AppendJsonText(out, c.names().catalogName);
    out += ",\"file\":";
    AppendJsonText(out, c.names().catalogFileName);
    out += ",\"level\":";
    AppendJsonText(out, c.levelName);
    out += ",\"labels\":[";
    bool first = true;
    // The labels are the catalog's own, so a catalog of a lower level lists fewer of them than
    // there are columns.
    for (const ExportColumn& col : ExportColumns(c)) {
      if (!first) out += ',';
      first = false;
      AppendJsonText(out, col.label);
    }
    out += "]}";
  }
  out += "],\n\"columns\":[";
  for (size_t i = 0; i < columns.size(); ++i) {
    out += i ? ",{\"key\":\"" : "{\"key\":\"";
    // The header goes in unescaped, since HeaderName yields nothing but small letters, digits and
    // underscores.
    out += columns[i].header + "\",\"kind\":\"" + KindOf(*columns[i].field) + "\",\"width\":";
    AppendUnsigned(out, static_cast<uint64_t>(columns[i].field->record.width));
    out += '}';
  }
  // Each row: the catalog's place in the list, the entry number, 1 for a
  // deleted entry, the value as a number, then the fields.
  constexpr size_t kRowHead = 4;
  // The rows form one flat array without brackets around each, and "stride" says how many values
  // make up a row. With 10 columns it is 14, so the third row starts at index 28; a row with one
  // value more or less would shift all that follow.
  out += std::string("],\n\"deleted\":") + (options.withDeleted ? "true" : "false") +
         ",\n\"stride\":" + std::to_string(kRowHead + columns.size()) + ",\n\"rows\":[\n";

  uint64_t total = 0, done = 0;
  // A first pass over the catalogs for their record totals alone, so that progress runs once from
  // start to end over all of them.
  for (const Catalog& c : catalogs) total += EntryReader(c).total();
  // Set outside the catalog loop, because the rows of all catalogs share one array and JSON allows
  // no comma before the first or after the last.
  bool firstRow = true;
  for (size_t ci = 0; ci < catalogs.size(); ++ci) {
    const Catalog& c = catalogs[ci];
    HtmlCatalogReport cr;
    cr.name = c.names().catalogName;
    const size_t fields = c.Fields().size();
    EntryReader reader(c);
    cr.rows.partialBytes = reader.partialBytes();
    EntryRecords e;
    uint64_t sinceProgress = 0;
    while (reader.Next(e)) {
      ++done;
      if (++sinceProgress == 4096) {
        sinceProgress = 0;
        if (progress) progress(done, total);
      }
      if (e.status == st::kNone) continue;
      if (e.status != st::kInUse && e.status != st::kDeleted) {
        if (cr.rows.otherStatus++ == 0) cr.rows.firstOther = e.number;
        continue;
      }
      const bool deleted = e.status == st::kDeleted;
      const double value = NumericValue(storage::TextView(e.catalog, storage::catalog::kValue));
      // The catalog's count and value total cover entries in use alone; deleted ones never add to
      // them, even when they are written as rows.
      if (!deleted) {
        ++cr.inUse;
        cr.valueTotal += value;
      }
      if (deleted && !options.withDeleted) continue;
      ++cr.rows.rows;
      if (deleted) ++cr.rows.deleted;
      if (!firstRow) out += ",\n";
      firstRow = false;
      AppendUnsigned(out, ci);
      out += ',';
      AppendUnsigned(out, e.number);
      out += deleted ? ",1," : ",0,";
      AppendNumber(out, value);
      for (size_t k = 0; k < columns.size(); ++k) {
        out += ',';
        // A catalog of a lower level has no such field, and an empty string fills the place to
        // keep the stride. The test by position relies on its fields being the first of the widest
        // catalog's, in the same order.
        if (k < fields)
          AppendJsonText(out, StoredText(e.Of(columns[k].field->file), columns[k].field->record));
        else
          out += "\"\"";
      }
      // The same threshold as in ExportCsv. It is tested between rows, and the first piece also
      // carries the head of the page.
      if (out.size() >= (1u << 20) - 4096) {
        sink(out);
        out.clear();
      }
    }
    // One report is added per catalog, with or without rows, so the "totals" below line up with
    // the "catalogs" list by position.
    report.catalogs.push_back(std::move(cr));
  }
  // The totals follow the rows because they are known only after reading, when earlier pieces may
  // already have gone to `sink`.
  out += "],\n\"totals\":[";
  for (size_t i = 0; i < report.catalogs.size(); ++i) {
    const HtmlCatalogReport& cr = report.catalogs[i];
    out += i ? ",{\"inUse\":" : "{\"inUse\":";
    AppendUnsigned(out, cr.inUse);
    out += ",\"deleted\":";
    AppendUnsigned(out, cr.rows.deleted);
    out += ",\"value\":\"" + Amount(cr.valueTotal) + "\"}";
  }
  // The script element comes after the data block, so the block is already in the document when
  // the script runs.
  out += "]}</script>\n<script>" + script + "</script>\n</body>\n</html>\n";
  sink(out);
  if (progress) progress(total, total);
  return report;
}

std::vector<std::string> HtmlSummary(const HtmlReport& r, const std::string& where) {
  std::vector<std::string> lines;
  uint64_t rows = 0, deleted = 0;
  for (const HtmlCatalogReport& c : r.catalogs) {
    rows += c.rows.rows;
    deleted += c.rows.deleted;
  }
  std::string line = "WROTE A PAGE OF " + std::to_string(rows) + " ENTRIES";
  if (deleted) line += " (" + std::to_string(deleted) + " DELETED)";
  lines.push_back(line + " TO " + where + ".");
  for (const HtmlCatalogReport& c : r.catalogs) {
    // The first line of each says what was written; the line above does.
    std::vector<std::string> more = ExportSummary(c.rows, where);
    // Starts at 1 to pass over the "EXPORTED" line; what remains are warnings, each marked with
    // its catalog's name since the page may hold several.
    for (size_t i = 1; i < more.size(); ++i) lines.push_back(c.name + ": " + more[i]);
  }
  return lines;
}

}  // namespace vellora::toolbox
