// Export of one or more catalogs as one self-contained web page: HTML5 with
// its script and style inline and the entries as JSON data, searched and
// sorted in the browser with no request of any kind.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toolbox/export.h"
#include "toolbox/toolbox.h"

namespace vellora::toolbox {

struct HtmlOptions {
  bool withDeleted = false;
  // When the page was written, shown on it; 0 for now.
  std::time_t written = 0;
  // The page's language (a BCP 47 tag such as "sv-SE"), which sets the order
  // of text in its sorts; empty leaves it to the browser's language.
  std::string language;
};

// What was written of one catalog.
struct HtmlCatalogReport {
  std::string name;
  ExportReport rows;      // rows written, deleted among them, what was left out
  uint64_t inUse = 0;     // entries in use
  double valueTotal = 0;  // of the entries in use, values read as the reports read them
};

struct HtmlReport {
  std::vector<HtmlCatalogReport> catalogs;
  bool problems() const;
};

// Writes the page of the catalogs, in pieces, to `sink`. Entries in use
// always, deleted ones when asked; records that hold no entry never.
HtmlReport ExportHtml(std::span<const Catalog> catalogs, const HtmlOptions& options,
                      const std::function<void(std::string_view)>& sink,
                      const Progress& progress = nullptr);

// One JSON string of stored code page 437 text: UTF-8 as the CSV export
// converts it, with <, > and & as \u escapes so that the text can stand in a
// script element of the page and never end it.
void AppendJsonText(std::string& out, std::string_view cp437);
// Code page 437 text for HTML content or an attribute value: UTF-8 with &,
// <, >, " and ' as character references.
void AppendHtmlText(std::string& out, std::string_view cp437);

// The page's language from a locale name as the environment gives it
// ("sv_SE.UTF-8" gives "sv-SE"); empty for C, POSIX or anything else.
std::string LanguageOfLocale(std::string_view locale);
// The language of LC_ALL, LC_COLLATE or LANG, the first one set.
std::string LanguageOfEnvironment();

// The name the screen offers: the current catalog's, upper case, ".HTM".
std::string DefaultHtmlName(const Catalog& c);

// Lines for the end of an export.
std::vector<std::string> HtmlSummary(const HtmlReport& r, const std::string& where);

}  // namespace vellora::toolbox
