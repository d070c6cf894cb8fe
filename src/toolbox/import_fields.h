// How the import shapes a text for its field: amounts made plain, years
// taken from dates, lengths written as minutes and seconds, Discogs' lists
// and disambiguation numbers. All on UTF-8 text, before it goes to code
// page 437; each says when it cannot, and never changes a number.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::toolbox {

// Where a comma in an amount is the decimal mark.
enum class DecimalComma {
  Never,    // a comma-separated CSV file: commas group thousands
  Always,   // a semicolon-separated one (a spreadsheet in a decimal-comma locale)
  IfClear,  // elsewhere: when one or two digits follow the only comma
};

// An amount as the catalog reads a number: blanks around it dropped, a
// currency sign or code before or after it dropped ("$25.00", "25.00 EUR"),
// thousands separators dropped, a decimal comma made a point, where each is
// unambiguous. Nothing when the text is no amount or is ambiguous ("1e3",
// "25,00" with commas grouping thousands). `changed` tells whether the
// text was changed. An empty text stays empty.
std::optional<std::string> PlainAmount(std::string_view utf8, DecimalComma comma, bool& changed);

// A year as the catalog's check reads one: the text itself, the start of a
// date ("1977-05-00", "1977/05"), or the end of a date written day or
// month first ("22/09/1977", "3/31/2019"); empty for "0" or an empty date,
// nothing when no year can be read.
std::optional<std::string> YearOf(std::string_view utf8);

// A length as minutes and seconds: "0:03:27" is "3:27", "1:02:03" is
// "62:03", a whole number of seconds "235" is "3:55" when `seconds`;
// anything else as it stands.
std::string LengthOf(std::string_view utf8, bool seconds);

// Discogs' disambiguation numbers dropped: "Prince (2)" is "Prince", in
// every name of a list ("Air (2), Can (3)").
std::string WithoutDisambiguation(std::string_view s);

// The first name of a list: the text before `separator`, trimmed.
std::string_view FirstOfList(std::string_view s, std::string_view separator);

// Discogs' Catalog#: a list of numbers separated by ", ", of which "none"
// means no number. Keeps as many whole numbers as fit in `width` code page
// 437 characters (the first at least, cut when it is longer), joined by
// ", "; `left` gets the numbers left out, `cut` whether the first was cut.
// The texts are already code page 437.
std::string CatalogNumbers(std::string_view cp437, size_t width, std::vector<std::string>& left,
                           bool& cut);

}  // namespace vellora::toolbox
