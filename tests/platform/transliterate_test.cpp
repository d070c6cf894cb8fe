// The one way from Unicode to code page 437: whole texts, where runs of
// another script are transliterated together and the first character that
// has no form is named.
#include "platform/transliterate.h"

#include <gtest/gtest.h>

#include <string>

namespace vellora {
namespace {

TEST(ToCp437, TransliteratesRunsAndNamesTheFirstCharacterWithoutAForm) {
  struct Case {
    std::u32string in;
    std::string out;
    uint64_t transliterated;
    std::optional<char32_t> refused;
  } cases[] = {
      {U"Plain", "Plain", 0, {}},
      {U"R\u00F8yksopp", "Royksopp", 1, {}},
      {U"Caf\u0065\u0301 \u00AB\u00BB", "Caf\x82 \xAE\xAF", 0, {}},
      {U"\u041A\u0438\u043D\u043E", "Kino", 4, {}},
      {U"\u4E0A\u539F\u3072\u308D\u307F", "shang yuanhiromi", 5, {}},
      {U"Don\u2019t \u2014 Stop\u2026", "Don't - Stop...", 3, {}},
      {U"A \U0001F600 B", "A ", 0, U'\U0001F600'},
      {U"\u03A3\u03BB", "\xE4l", 1, {}},  // a sigma it has, a lambda it lacks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << uint32_t(c.in[0]));
    Cp437Text t;
    ToCp437(c.in, t);
    EXPECT_EQ(t.refused, c.refused);
    if (!c.refused) {
      EXPECT_EQ(t.text, c.out);
    }
    EXPECT_EQ(t.transliterated, c.transliterated);
  }
}

TEST(DecodeUtf8, RefusesMalformedText) {
  std::u32string out;
  EXPECT_TRUE(DecodeUtf8("a\xC3\xA9", out));
  EXPECT_EQ(out, U"a\u00E9");
  for (std::string bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x94", "\x80"})
    EXPECT_FALSE(DecodeUtf8(bad, out)) << bad;
}

}  // namespace
}  // namespace vellora
