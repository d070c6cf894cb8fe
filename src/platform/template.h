// Formatted output templates: "#" digit positions, "," digit grouping, "."
// the decimal point, and "\  \" text fields, shared by the console, the
// printer and text files.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace vellora {

using TemplateValue = std::variant<double, std::string>;

// Writes `tmpl` with each field replaced by the next value. A numeric field
// given a text (or a text field given a number) prints the value plainly.
// When the values run out, output stops at the next field. A number too wide
// for its field is printed whole, widening the field, so no digit is lost.
std::string FormatUsing(std::string_view tmpl, std::initializer_list<TemplateValue> values);

// A number as written plainly: no surrounding blanks, no trailing ".0",
// up to 7 significant digits as a single would show.
std::string PlainNumber(double value);

// Rounds half away from zero to `decimals` places on the value's shortest
// decimal form, so 2.675 gives 2.68 as typed rather than as stored in binary.
std::string FixedDecimal(double value, int decimals);

}  // namespace vellora
