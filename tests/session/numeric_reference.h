// The numeric value of a text as it was first computed: the sign, digits and
// point gathered into a string and read by strtod. The direct parse the
// program uses is checked against it.
#pragma once

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vellora::test {

inline double NumericValueByStrtod(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  std::string num;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) num += t[i++];
  bool digits = false;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    num += t[i++];
    digits = true;
  }
  if (i < t.size() && t[i] == '.') {
    num += t[i++];
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      num += t[i++];
      digits = true;
    }
  }
  if (!digits) return 0;
  double v = std::strtod(num.c_str(), nullptr);
  return std::isfinite(v) ? v : 0;
}

// The same double, bit for bit (a negative zero differs from zero).
inline bool SameDouble(double a, double b) {
  return std::signbit(a) == std::signbit(b) && (a == b || (std::isnan(a) && std::isnan(b)));
}

}  // namespace vellora::test
