// Shaping imported texts for their fields.
#include "toolbox/import_fields.h"

#include "platform/cp437.h"
#include "platform/transliterate.h"
#include "toolbox/check.h"

namespace vellora::toolbox {

namespace {

bool Digit(char32_t c) { return c >= '0' && c <= '9'; }
// Besides space and tab, takes the no-break, narrow no-break and thin spaces, which often group
// thousands in formatted numbers.
bool Blank(char32_t c) { return c == ' ' || c == '\t' || c == 0xA0 || c == 0x202F || c == 0x2009; }

std::u32string_view TrimBlanks(std::u32string_view s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view TrimAscii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A currency sign or code at one end: a sign, letters and a sign ("US$"),
// or a code of three capitals; true when one was taken off.
bool DropCurrency(std::u32string_view& s, bool front) {
  size_t n = 0, letters = 0;
  bool sign = false;
  // Looks at no more than four characters, walking inward from the chosen end.
  while (n < s.size() && n < 4) {
    char32_t c = front ? s[n] : s[s.size() - 1 - n];
    if (IsCurrencySign(c)) {
      sign = true;
      ++n;
      if (front) break;  // "US$" ends at its sign, "$" is one
      continue;
    }
    if (c >= 'A' && c <= 'Z' && !sign) {
      ++letters;
      ++n;
      continue;
    }
    break;
  }
  // Without a sign only exactly three capitals count: "EUR 12" loses its code, while "EU 12" stays
  // whole and is refused later by the character check in PlainAmount.
  if (!sign && letters != 3) return false;
  // Letters must not run on into a word.
  if (n < s.size()) {
    // "EURo 5" stops here: three capitals were counted, but a letter follows. s is assigned only
    // below this point, so a false return leaves the caller's view untouched.
    char32_t next = front ? s[n] : s[s.size() - 1 - n];
    if ((next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z')) return false;
  }
  s = front ? s.substr(n) : s.substr(0, s.size() - n);
  s = TrimBlanks(s);
  return true;
}

// Digits grouped in threes by `mark` after a first group of one to three.
bool Grouped(std::u32string_view whole, char32_t mark, std::string& digits) {
  // Counts the digits since the last mark. "1.234.567" with '.' passes and gives "1234567";
  // "12.34" fails on its last group of two. On failure digits may hold a part, so the caller must
  // discard it.
  size_t group = 0;
  bool first = true;
  for (char32_t c : whole) {
    if (c == mark) {
      if (group == 0 || (first && group > 3) || (!first && group != 3)) return false;
      first = false;
      group = 0;
      continue;
    }
    if (!Digit(c)) return false;
    digits += static_cast<char>(c);
    ++group;
  }
  // Without a mark the single group may have any length, which happens when the grouping character
  // stood only after the decimal mark; the fraction check in PlainAmount then refuses it.
  return group > 0 && (first ? group >= 1 : group == 3);
}

}  // namespace

// Returns nullopt for text that is no readable amount and an empty string for a blank one, so
// callers must keep the two apart.
std::optional<std::string> PlainAmount(std::string_view utf8, DecimalComma comma, bool& changed) {
  changed = false;
  // The common case: digits with at most a point, as the catalog reads them.
  if (!utf8.empty() && utf8.size() <= 16 &&
      utf8.find_first_not_of("0123456789.") == std::string_view::npos && ReadsAsNumber(utf8) &&
      utf8.find('.') == utf8.rfind('.'))
    return std::string(utf8);
  std::u32string chars;
  if (!DecodeUtf8(utf8, chars)) return std::nullopt;
  std::u32string_view s = TrimBlanks(chars);
  if (s.empty()) return std::string();
  // Kept after trimming, so blanks around an amount do not alone count as a change.
  const std::u32string_view before = s;
  std::string sign;
  // Called before and after the leading currency is dropped, so "-$5" and "$-5" both give "-5".
  // Only one sign is taken; a second stays in s and the character check refuses it.
  auto takeSign = [&] {
    if (sign.empty() && !s.empty() && (s.front() == '-' || s.front() == '+')) {
      sign = static_cast<char>(s.front());
      s = TrimBlanks(s.substr(1));
    }
  };
  takeSign();
  bool currency = DropCurrency(s, true);
  takeSign();
  // DropCurrency must stand left of the ||, or a currency found in front would skip the one at the
  // end.
  currency = DropCurrency(s, false) || currency;
  if (s.empty()) return std::nullopt;

  size_t commas = 0, dots = 0, blanks = 0, quotes = 0;
  for (char32_t c : s) {
    if (c == ',')
      ++commas;
    else if (c == '.')
      ++dots;
    else if (Blank(c))
      ++blanks;
    else if (c == '\'' || c == 0x2019)
      ++quotes;
    else if (!Digit(c))
      return std::nullopt;
  }
  // The decimal mark, if any, and what groups the thousands.
  char32_t decimal = 0, group = 0;
  // With both marks present the last one is the decimal: "1.234,56" and "1,234.56" both become
  // "1234.56". The decimal mark may occur only once.
  if (commas && dots) {
    const size_t lastComma = s.rfind(','), lastDot = s.rfind('.');
    decimal = lastComma > lastDot ? ',' : '.';
    group = decimal == ',' ? '.' : ',';
    if ((decimal == ',' ? commas : dots) != 1) return std::nullopt;
  } else if (commas) {
    // Characters after the last comma. Under IfClear "12,50" has two and reads as 12.50, while
    // "1,234,567" has two commas and is grouped.
    const size_t after = s.size() - 1 - s.rfind(',');
    if (comma == DecimalComma::Always) {
      if (commas != 1) return std::nullopt;
      decimal = ',';
    } else if (comma == DecimalComma::IfClear && commas == 1 && (after == 1 || after == 2)) {
      decimal = ',';
    } else if (comma == DecimalComma::IfClear && commas == 1) {
      return std::nullopt;  // "1,234": a thousand, or one and a fraction
    } else {
      group = ',';
    }
  } else if (dots) {
    // A single point is taken as decimal whatever follows, so "1.234" keeps its value; "1.234.567"
    // is grouped.
    if (dots == 1)
      decimal = '.';
    else
      group = '.';
  }
  if (blanks + quotes) {
    // Only one kind of grouping is allowed: "1 234,50" can pass, but "1 234.567,00" mixes blanks
    // with points and is refused.
    if (group || (blanks && quotes)) return std::nullopt;
    group = blanks ? char32_t(' ') : char32_t('\'');
  }
  std::u32string_view whole = s, fraction;
  if (decimal) {
    size_t at = s.rfind(decimal);
    whole = s.substr(0, at);
    fraction = s.substr(at + 1);
  }
  std::string digits;
  if (group) {
    // Any blank stands for the blank that groups.
    std::u32string unified(whole);
    for (char32_t& c : unified)
      if (Blank(c))
        c = ' ';
      else if (c == 0x2019)
        c = '\'';
    if (!Grouped(unified, group, digits)) return std::nullopt;
  } else {
    for (char32_t c : whole) {
      if (!Digit(c)) return std::nullopt;
      digits += static_cast<char>(c);
    }
  }
  std::string out = sign + digits;
  if (decimal) {
    out += '.';
    for (char32_t c : fraction) {
      if (!Digit(c)) return std::nullopt;
      out += static_cast<char>(c);
    }
  }
  // ",5" read with a decimal comma passes as ".5", but a comma alone has no digit on either side.
  if (digits.empty() && fraction.empty()) return std::nullopt;
  if (!ReadsAsNumber(out)) return std::nullopt;
  std::u32string plain;
  for (char c : out) plain += static_cast<char32_t>(c);
  changed = currency || plain != before;
  return out;
}

std::optional<std::string> YearOf(std::string_view utf8) {
  std::string_view s = TrimAscii(utf8);
  // Blank text and zeros alone, such as "0000", mean no year and give an empty string, not a
  // refusal.
  if (s.find_first_not_of('0') == std::string_view::npos) return std::string();
  if (ReadsAsYear(s)) return std::string(s);
  auto digits = [](std::string_view t) {
    if (t.empty()) return false;
    for (char c : t)
      if (c < '0' || c > '9') return false;
    return true;
  };
  auto separator = [](char c) { return c == '-' || c == '/' || c == '.' || c == ' ' || c == 'T'; };
  std::optional<std::string> year;
  // "1987-05-02" gives "1987"; what follows the separator is not checked.
  if (s.size() > 4 && digits(s.substr(0, 4)) && separator(s[4])) {
    year = std::string(s.substr(0, 4));
  } else {
    // Day and month first, the year last.
    size_t a = s.find_first_of("/.-");
    size_t b = a == std::string_view::npos ? a : s.find_first_of("/.-", a + 1);
    if (b != std::string_view::npos && a >= 1 && a <= 2 && b - a - 1 >= 1 && b - a - 1 <= 2 &&
        digits(s.substr(0, a)) && digits(s.substr(a + 1, b - a - 1)) && s.size() - b - 1 == 4 &&
        digits(s.substr(b + 1)))
      year = std::string(s.substr(b + 1));
  }
  if (!year) return std::nullopt;
  // Repeats the zero test for a year taken from a date, so "0000-00-00" also gives an empty
  // string.
  if (year->find_first_not_of('0') == std::string::npos) return std::string();
  if (!ReadsAsYear(*year)) return std::nullopt;
  return year;
}

// Text that is not understood comes back trimmed but otherwise as it was, including "4:05", which
// already has the minutes and seconds form.
std::string LengthOf(std::string_view utf8, bool seconds) {
  std::string_view s = TrimAscii(utf8);
  std::vector<long> parts;
  // -1 means no digit since the start or the last colon, which lets "3:" and "1::2" be told from a
  // zero part.
  long v = -1;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      v = (v < 0 ? 0 : v * 10) + (c - '0');
      // Stops before the next multiplication by ten could overflow a 32-bit long.
      if (v > 100000000) return std::string(s);
    } else if (c == ':' && v >= 0) {
      parts.push_back(v);
      v = -1;
    } else {
      return std::string(s);
    }
  }
  if (v < 0) return std::string(s);
  parts.push_back(v);
  long total;
  if (parts.size() == 3 && parts[1] < 60 && parts[2] < 60)
    total = parts[0] * 3600 + parts[1] * 60 + parts[2];
  else if (parts.size() == 1 && seconds)
    total = parts[0];
  else
    return std::string(s);
  char text[32];
  // Minutes are not carried into hours: "1:02:03" is 3723 seconds and becomes "62:03"; "245" with
  // seconds set becomes "4:05".
  std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

std::string WithoutDisambiguation(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s.substr(i, 2) == " (") {
      size_t j = i + 2;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
      // Only digits closed by a bracket at the end, or before a comma or space, are dropped: "Name
      // (2), Other (3)" becomes "Name, Other", while "Name (1987 mix)" stays. The number of digits
      // is not limited, so "Name (1987)" also loses its bracket.
      if (j > i + 2 && j < s.size() && s[j] == ')' &&
          (j + 1 == s.size() || s[j + 1] == ',' || s[j + 1] == ' ')) {
        i = j + 1;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

std::string_view FirstOfList(std::string_view s, std::string_view separator) {
  // A missing separator makes find return npos, and substr then takes the whole text. The result
  // points into s and must not outlive it.
  return TrimAscii(s.substr(0, s.find(separator)));
}

std::string CatalogNumbers(std::string_view cp437, size_t width, std::vector<std::string>& left,
                           bool& cut) {
  left.clear();
  cut = false;
  std::vector<std::string_view> numbers;
  // The <= lets an empty text or a trailing comma yield one last empty piece, which is skipped; at
  // then passes the size and ends the loop.
  for (size_t at = 0; at <= cp437.size();) {
    size_t comma = cp437.find(',', at);
    if (comma == std::string_view::npos) comma = cp437.size();
    std::string_view n = TrimAscii(cp437.substr(at, comma - at));
    bool none = n.size() == 4;
    // Setting bit 0x20 lowers ASCII capitals, so "None" and "NONE" are skipped too.
    for (size_t i = 0; none && i < 4; ++i) none = (n[i] | 0x20) == "none"[i];
    if (!n.empty() && !none) numbers.push_back(n);
    at = comma + 1;
  }
  std::string out;
  for (std::string_view n : numbers) {
    if (out.empty()) {
      out = n;
      // Only the first number is ever cut; later ones are added whole or go to left.
      if (out.size() > width) out.resize(width), cut = true;
    } else if (out.size() + 2 + n.size() <= width && left.empty()) {
      out += ", ";
      out += n;
    } else {
      // Once one number is left over, all after it follow, which keeps their order. With width 10,
      // "ABC 1, LONGER 22, D 3" stores "ABC 1" and leaves both others, though "D 3" would fit.
      left.emplace_back(n);
    }
  }
  return out;
}

}  // namespace vellora::toolbox
