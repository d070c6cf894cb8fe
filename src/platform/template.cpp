// Formatted output templates.
#include "platform/template.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace vellora {

namespace {

// Adds one to the decimal digit string `digits` (no sign, may hold a '.').
void IncrementDecimal(std::string& digits) {
  // Works from the last digit towards the first, as in adding by hand: a 9 turns to 0 and passes
  // the carry on, and the first digit below 9 takes it and ends the work. The point is stepped
  // over, so 1.29 becomes 1.30.
  for (int i = static_cast<int>(digits.size()) - 1; i >= 0; --i) {
    if (digits[i] == '.') continue;
    if (digits[i] == '9') {
      digits[i] = '0';
    } else {
      ++digits[i];
      return;
    }
  }
  // Reached only when every digit was a 9 and is now 0, so the number grows by a place: 9.99 has
  // become 0.00 and ends as 10.00.
  digits.insert(digits.begin(), '1');
}

// Expects bare digits. A sign would count as a digit and turn -123 into -,123, which is why
// FormatUsing takes the sign off first.
std::string GroupThousands(const std::string& intPart) {
  std::string out;
  int n = static_cast<int>(intPart.size());
  for (int i = 0; i < n; ++i) {
    out += intPart[i];
    int left = n - 1 - i;
    // A comma follows a digit when the digits still to come form whole groups of three. In 1234567
    // that is after the 1 (six left) and after the 4 (three left).
    if (left > 0 && left % 3 == 0) out += ',';
  }
  return out;
}

std::string NumberValue(const TemplateValue& v) {
  if (const double* d = std::get_if<double>(&v)) return PlainNumber(*d);
  return std::get<std::string>(v);
}

}  // namespace

std::string FixedDecimal(double value, int decimals) {
  // Infinities and NaN have no digits to lay out and could not be cast to an integer below.
  if (!std::isfinite(value)) return "0";
  // Whole numbers, the common case (entry numbers), need no decimal rounding.
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    char buf[48];
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(value));
    std::string out(buf, res.ptr);
    if (decimals > 0) out += "." + std::string(static_cast<size_t>(decimals), '0');
    return out;
  }
  bool negative = std::signbit(value) && value != 0.0;
  double mag = std::fabs(value);
  // 15 significant digits is the decimal form a double holds faithfully.
  char buf[400];
  // Digits before the point use up part of the 15, and the rest go after it. For 2.675 that is 1
  // and 14, so the text is 2.67500000000000 and the binary error below 2.675 is gone before
  // rounding.
  int intDigits = mag >= 1 ? static_cast<int>(std::floor(std::log10(mag))) + 1 : 1;
  int frac = std::max(0, 15 - intDigits);
  std::snprintf(buf, sizeof buf, "%.*f", frac, mag);
  std::string s = buf;
  std::string::size_type dot = s.find('.');
  std::string intPart = dot == std::string::npos ? s : s.substr(0, dot);
  std::string fracPart = dot == std::string::npos ? "" : s.substr(dot + 1);
  while (static_cast<int>(fracPart.size()) < decimals + 1) fracPart += '0';
  // The first dropped digit alone decides. Since the text is of the magnitude, rounding up moves
  // away from zero for negative values too: -2.675 to two places keeps 2.67, sees the 5 and gives
  // -2.68.
  bool roundUp = fracPart[decimals] >= '5';
  std::string kept = intPart;
  if (decimals > 0) kept += "." + fracPart.substr(0, decimals);
  if (roundUp) IncrementDecimal(kept);
  // A negative value that rounds to nothing loses its sign, so -0.001 to two places is 0.00 and
  // not -0.00.
  bool allZero = kept.find_first_not_of("0.") == std::string::npos;
  if (negative && !allZero) kept.insert(kept.begin(), '-');
  return kept;
}

std::string PlainNumber(double value) {
  if (!std::isfinite(value)) return "0";
  // Whole numbers below 1e15 keep all their digits, while others get seven: 12345678 prints as it
  // is, but 12345678.5 gives 1.234568E+07.
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(value));
    return std::string(buf, res.ptr);
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.7G", value);
  std::string s = buf;
  // Text with an exponent is left alone, because its last zero may belong to the exponent, as in
  // 1.5E+20.
  if (s.find('E') == std::string::npos && s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

std::string FormatUsing(std::string_view t, std::initializer_list<TemplateValue> values) {
  std::string out;
  // Fields take the values strictly in order, and values left over at the end of the template are
  // ignored.
  auto next = values.begin();
  size_t i = 0;
  const size_t n = t.size();
  while (i < n) {
    char c = t[i];
    bool numericStart = c == '#' || (c == '.' && i + 1 < n && t[i + 1] == '#');
    if (numericStart) {
      size_t j = i;
      int intPositions = 0, decimals = 0;
      bool comma = false, point = false;
      while (j < n && (t[j] == '#' || t[j] == ',' || (t[j] == '.' && !point))) {
        if (t[j] == '.') {
          // A point ends the field unless digits follow it.
          if (!(j + 1 < n && t[j + 1] == '#') && j > i) break;
          point = true;
        } else if (t[j] == ',') {
          // A comma after the point is not part of the field. It ends the field and is then copied
          // as plain text.
          if (point) break;
          comma = true;
          // A comma also counts as a position, so #######,.## is 8 + 1 + 2 = 11 wide, and 1234.5
          // comes out as 1,234.50 behind three blanks.
          ++intPositions;
        } else if (point) {
          ++decimals;
        } else {
          ++intPositions;
        }
        ++j;
      }
      if (next == values.end()) return out;
      const TemplateValue& v = *next++;
      int width = intPositions + (point ? 1 + decimals : 0);
      std::string text;
      const double* d = std::get_if<double>(&v);
      if (d && decimals == 0 && *d == std::floor(*d) && std::fabs(*d) < 1e15) {
        // Whole numbers without decimals (entry numbers, counts): digits
        // straight into the output, grouped when the field has a comma.
        char digits[24];
        long long whole = static_cast<long long>(*d);
        bool neg = whole < 0;
        auto res = std::to_chars(digits, digits + sizeof digits, neg ? -whole : whole);
        // Inside this block n is the number of digits and hides the template length of the same
        // name.
        int n = static_cast<int>(res.ptr - digits);
        int len = n + (comma ? (n - 1) / 3 : 0) + (neg ? 1 : 0);
        if (len < width) out.append(static_cast<size_t>(width - len), ' ');
        if (neg) out += '-';
        for (int k = 0; k < n; ++k) {
          out += digits[k];
          int left = n - 1 - k;
          if (comma && left > 0 && left % 3 == 0) out += ',';
        }
        i = j;
        continue;
      }
      if (d) {
        std::string s = FixedDecimal(*d, decimals);
        bool neg = !s.empty() && s[0] == '-';
        if (neg) s.erase(0, 1);
        std::string::size_type dot = s.find('.');
        std::string ip = dot == std::string::npos ? s : s.substr(0, dot);
        std::string fp = dot == std::string::npos ? "" : s.substr(dot);
        // A field that starts with its point has no room for a leading zero, so 0.5 in .## prints
        // as .50.
        if (ip == "0" && point && intPositions == 0) ip.clear();
        if (comma) ip = GroupThousands(ip);
        text = (neg ? "-" : "") + ip + fp;
      } else {
        text = std::get<std::string>(v);
      }
      if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), ' ');
      out += text;
      i = j;
      continue;
    }
    if (c == '\\') {
      size_t j = i + 1;
      while (j < n && t[j] == ' ') ++j;
      if (j < n && t[j] == '\\') {
        // Both backslashes count towards the width, so a pair with two blanks between them is a
        // field of four. Unlike a number, a longer text is cut to fit by the resize below.
        size_t width = j - i + 1;
        if (next == values.end()) return out;
        const TemplateValue& v = *next++;
        std::string text =
            std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : NumberValue(v);
        text.resize(width, ' ');
        out += text;
        i = j + 1;
        continue;
      }
    }
    // Plain text is copied as it stands, and so is a backslash that has no partner after blanks
    // alone.
    out += c;
    ++i;
  }
  return out;
}

}  // namespace vellora
