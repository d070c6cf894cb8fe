// Unicode to code page 437 through ICU (composition, scripts) and glibc's
// iconv transliteration (punctuation, signs, Latin letters).
#include "platform/transliterate.h"

#include <iconv.h>
#include <locale.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/cp437.h"

namespace vellora {

namespace {

// The C.UTF-8 locale, whose LC_CTYPE holds glibc's transliteration tables,
// made once and used by the converting thread alone (uselocale), so the
// program's own locale does not matter. Null where the system lacks it.
locale_t Utf8Locale() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

// One iconv descriptor and one ICU transliterator for each thread: neither
// may be used by two threads at once.
struct ThreadConverters {
  iconv_t toCp437 = reinterpret_cast<iconv_t>(-1);
  std::unique_ptr<icu::Transliterator> toLatin;
  bool latinTried = false;

  ThreadConverters() {
    if (Utf8Locale()) toCp437 = iconv_open("CP437//TRANSLIT", "UTF-8");
  }
  ~ThreadConverters() {
    if (toCp437 != reinterpret_cast<iconv_t>(-1)) iconv_close(toCp437);
  }
  icu::Transliterator* Latin() {
    if (!latinTried) {
      latinTried = true;
      UErrorCode status = U_ZERO_ERROR;
      toLatin.reset(
          icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
      if (U_FAILURE(status)) toLatin.reset();
    }
    return toLatin.get();
  }
};

ThreadConverters& Converters() {
  thread_local ThreadConverters c;
  return c;
}

bool Passed(char32_t ch) {
  return u_charType(static_cast<UChar32>(ch)) == U_NON_SPACING_MARK ||
         u_hasBinaryProperty(static_cast<UChar32>(ch), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

// A code of the code page for a character, ASCII included.
std::optional<uint8_t> Direct(char32_t ch) {
  if (ch < 128) return static_cast<uint8_t>(ch);
  return UnicodeToCp437(ch);
}

// glibc's transliteration of one character into code page 437 bytes;
// nothing when it has none (iconv writes '?' for those).
std::optional<std::string> GlibcForm(char32_t ch) {
  ThreadConverters& c = Converters();
  if (c.toCp437 == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in;
  AppendUtf8(in, ch);
  char buffer[32];
  char* inPtr = in.data();
  size_t inLeft = in.size();
  char* outPtr = buffer;
  size_t outLeft = sizeof buffer;
  locale_t before = uselocale(Utf8Locale());
  iconv(c.toCp437, nullptr, nullptr, nullptr, nullptr);
  size_t done = iconv(c.toCp437, &inPtr, &inLeft, &outPtr, &outLeft);
  if (done != static_cast<size_t>(-1)) iconv(c.toCp437, nullptr, nullptr, &outPtr, &outLeft);
  uselocale(before);
  std::string out(buffer, static_cast<size_t>(outPtr - buffer));
  if (done == static_cast<size_t>(-1) || inLeft != 0 || out.empty() ||
      out.find('?') != std::string::npos)
    return std::nullopt;
  return out;
}

// ICU's Latin transliteration of a run of characters glibc could not give,
// appended to `out`; false with `refused` when a character of it has no
// form even so.
bool LatinForm(std::u32string_view run, std::string& out, char32_t& refused) {
  icu::Transliterator* latin = Converters().Latin();
  if (!latin) return refused = run.front(), false;
  icu::UnicodeString s = icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(run.data()),
                                                       static_cast<int32_t>(run.size()));
  latin->transliterate(s);
  for (int32_t i = 0; i < s.length();) {
    char32_t ch = static_cast<char32_t>(s.char32At(i));
    i = s.moveIndex32(i, 1);
    if (Passed(ch)) continue;
    if (std::optional<uint8_t> code = Direct(ch)) {
      out += static_cast<char>(*code);
    } else if (std::optional<std::string> form = GlibcForm(ch)) {
      out += *form;
    } else {
      refused = run.find(ch) != std::u32string_view::npos ? ch : run.front();
      return false;
    }
  }
  return true;
}

// One character's transliteration when it stands on its own: punctuation
// as ICU gives it (a dash of any length is one "-"), other signs and
// letters as glibc gives them (x for the multiplication sign, EUR, (TM),
// oe, th). Nothing for a character of another script, which is
// transliterated with the characters around it.
std::optional<std::string> Transliteration(char32_t ch) {
  if (u_ispunct(static_cast<UChar32>(ch))) {
    std::string form;
    char32_t refused = 0;
    if (LatinForm(std::u32string_view(&ch, 1), form, refused) && !form.empty()) return form;
  }
  return GlibcForm(ch);
}

}  // namespace

bool IsCombiningMark(char32_t ch) {
  return u_getCombiningClass(static_cast<UChar32>(ch)) != 0 ||
         u_charType(static_cast<UChar32>(ch)) == U_NON_SPACING_MARK ||
         u_charType(static_cast<UChar32>(ch)) == U_COMBINING_SPACING_MARK;
}

bool IsCurrencySign(char32_t ch) {
  return u_charType(static_cast<UChar32>(ch)) == U_CURRENCY_SYMBOL;
}

void ToCp437(std::u32string_view chars, Cp437Text& out) {
  out.text.clear();
  out.transliterated = 0;
  out.refused.reset();
  bool plain = true;
  for (char32_t ch : chars) plain = plain && ch < 128;
  if (plain) {
    for (char32_t ch : chars) out.text += static_cast<char>(ch);
    return;
  }
  // Composition first.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString source = icu::UnicodeString::fromUTF32(
      reinterpret_cast<const UChar32*>(chars.data()), static_cast<int32_t>(chars.size()));
  std::u32string composed;
  if (U_SUCCESS(status)) {
    icu::UnicodeString normal = nfc->normalize(source, status);
    if (U_SUCCESS(status)) source = normal;
  }
  for (int32_t i = 0; i < source.length(); i = source.moveIndex32(i, 1))
    composed += static_cast<char32_t>(source.char32At(i));

  // Then each character's own code; runs of those without one are
  // transliterated, glibc first, then ICU for what glibc cannot give.
  std::u32string latinRun;
  auto flushLatin = [&]() -> bool {
    if (latinRun.empty()) return true;
    char32_t refused = 0;
    bool ok = LatinForm(latinRun, out.text, refused);
    if (ok) out.transliterated += latinRun.size();
    latinRun.clear();
    if (!ok) out.refused = refused;
    return ok;
  };
  for (char32_t ch : composed) {
    if (std::optional<uint8_t> code = Direct(ch)) {
      if (!flushLatin()) return;
      out.text += static_cast<char>(*code);
    } else if (Passed(ch)) {
      continue;
    } else if (std::optional<std::string> form = Transliteration(ch)) {
      if (!flushLatin()) return;
      out.text += *form;
      ++out.transliterated;
    } else {
      latinRun += ch;
    }
  }
  flushLatin();
}

bool DecodeUtf8(std::string_view s, std::u32string& out) {
  out.clear();
  const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  for (size_t at = 0; at < s.size();) {
    uint8_t lead = b(at);
    if (lead < 0x80) {
      out += char32_t(lead);
      ++at;
      continue;
    }
    int need;
    char32_t v, min;
    if (lead >= 0xC2 && lead <= 0xDF)
      need = 1, v = lead & 0x1F, min = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
      need = 2, v = lead & 0x0F, min = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
      need = 3, v = lead & 0x07, min = 0x10000;
    else
      return false;
    for (int i = 1; i <= need; ++i) {
      if (at + i >= s.size() || (b(at + i) & 0xC0) != 0x80) return false;
      v = (v << 6) | (b(at + i) & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    out += v;
    at += need + 1;
  }
  return true;
}

}  // namespace vellora
