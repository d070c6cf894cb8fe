// Loading entries onto the form page and the shared helpers of loading: the
// character filter, the numeric value of a text and the free-entry scan.
#include "session/entry_load.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "session/fields.h"
#include "session/pages.h"
#include "session/session.h"
#include "storage/entry_writer.h"
#include "storage/layout.h"

namespace vellora {

namespace {

#if !defined(__SSE2__)
// FilterLoaded for every code, looked up once per loaded character.
const std::array<uint8_t, 256>& FilterTable() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = FilterLoaded(static_cast<uint8_t>(c));
    return t;
  }();
  return table;
}
#endif

void FillSlot(Session& s, const FieldDef& f, std::span<const uint8_t> rec) {
  std::string& text = s.load.fieldText[f.slot];
  LoadedText(f, rec, text);
  int16_t* const cells = s.grid.Run(f.slot, f.first, f.record.width);
  for (size_t i = 0; i < text.size(); ++i) cells[i] = static_cast<uint8_t>(text[i]);
}

}  // namespace

bool LoadedText(const FieldDef& f, std::span<const uint8_t> rec, char* const text) {
  // Every field of every entry loaded or reported passes through here: what
  // the loop needs is held in locals, as each character stored could
  // otherwise alias them.
  const uint8_t* const stored = rec.data() + f.record.offset;
  const int width = f.record.width;
#if defined(__SSE2__)
  // Sixteen characters at a time, kept when 32-175 or 224-253, else made a
  // blank; a piece that would read past the record is copied out first.
  const size_t room = rec.size() - static_cast<size_t>(f.record.offset);
  const __m128i blank = _mm_set1_epi8(' ');
  int notPlain = 0;
  for (int i = 0; i < width; i += 16) {
    const int count = std::min(16, width - i);
    alignas(16) uint8_t in[16], out[16];
    const uint8_t* from = stored + i;
    if (static_cast<size_t>(i) + 16 > room) {
      std::memset(in, 0, sizeof in);
      std::memcpy(in, from, static_cast<size_t>(count));
      from = in;
    }
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i low = _mm_sub_epi8(b, _mm_set1_epi8(32));
    const __m128i high = _mm_sub_epi8(b, _mm_set1_epi8(static_cast<char>(224)));
    const __m128i keep =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(low, _mm_set1_epi8(static_cast<char>(143))), low),
                     _mm_cmpeq_epi8(_mm_min_epu8(high, _mm_set1_epi8(29)), high));
    const __m128i kept = _mm_or_si128(_mm_and_si128(keep, b), _mm_andnot_si128(keep, blank));
    // Kept characters from 127 up are not plain ASCII.
    notPlain |= _mm_movemask_epi8(_mm_or_si128(kept, _mm_cmpeq_epi8(kept, _mm_set1_epi8(127)))) &
                ((1 << count) - 1);
    if (count == 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(text + i), kept);
    } else {
      _mm_store_si128(reinterpret_cast<__m128i*>(out), kept);
      std::memcpy(text + i, out, static_cast<size_t>(count));
    }
  }
  return notPlain == 0;
#else
  const uint8_t* const filter = FilterTable().data();
  bool plain = true;
  for (int i = 0; i < width; ++i) {
    const uint8_t ch = filter[stored[i]];
    text[i] = static_cast<char>(ch);
    plain = plain && ch < 127;
  }
  return plain;
#endif
}

void LoadedText(const FieldDef& f, std::span<const uint8_t> rec, std::string& text) {
  text.resize(static_cast<size_t>(f.record.width));
  LoadedText(f, rec, text.data());
}

uint8_t FilterLoaded(uint8_t ch) {
  if ((ch >= 32 && ch <= 175) || (ch >= 224 && ch <= 253)) return ch;
  return ' ';
}

// Each field is parsed directly: a value of at most 19 digits whose digits
// make an integer below 2^53 is that integer divided by a power of ten; both
// are exact and the division rounds once, so the result is the correctly
// rounded number strtod gives. Longer texts go through strtod.
double NumericValue(std::string_view t) {
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* p = t.data();
  const char* const end = p + t.size();
  while (p < end && *p == ' ') ++p;
  const char* const start = p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  auto isDigit = [](char c) { return static_cast<unsigned>(c - '0') < 10; };
  // Past 19 digits the integer wraps; such texts take the strtod path.
  uint64_t mantissa = 0;
  const char* const whole = p;
  for (; p < end && isDigit(*p); ++p) mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
  ptrdiff_t digits = p - whole, fraction = 0;
  if (p < end && *p == '.') {
    const char* const first = ++p;
    for (; p < end && isDigit(*p); ++p) mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
    fraction = p - first;
    digits += fraction;
  }
  if (digits == 0) return 0;
  if (digits <= 19 && mantissa <= (uint64_t{1} << 53) && fraction <= 22) {
    const double v = static_cast<double>(mantissa) / kPowersOfTen[fraction];
    return negative ? -v : v;
  }
  // The sign, digits and point parsed above lie together in the text.
  const std::string num(start, p);
  const double v = std::strtod(num.c_str(), nullptr);
  return std::isfinite(v) ? v : 0;
}

void LoadEntryFromRecord(Session& s, double n, bool addToTotal, bool takesKey) {
  Console& c = s.console;
  std::span<uint8_t> rec = s.files.Buffer(storage::kCatalogHandle);
  c.Blank(22, 12, 35);
  c.PrintAt(20, 5, "LOADING... ");
  for (std::string& t : s.load.fieldText) t.clear();
  s.Reverse();
  const FieldDef& number = *FieldForSlot(slot::kCatalogNumber);
  FillSlot(s, number, rec);
  int status = storage::GetInt16(rec, storage::catalog::kStatus);
  if (status < 1 || status > 10) {
    c.PrintAt(22, 12, " NO INFORMATION HAS BEEN ENTERED ");
    // A deletion mark just taken off must not stay on the screen beside it.
    s.Normal();
    c.Blank(4, 60, 19);
    c.Blank(5, 60, 19);
    s.Reverse();
  } else if (status == storage::status::kDeleted) {
    c.PrintAt(4, 60, " ENTRY DELETED ");
  } else {
    s.Normal();
    c.Blank(4, 60, 19);
    c.Blank(5, 60, 19);
    s.Reverse();
  }
  s.load.loadedCatalogNumber.assign(storage::TextView(rec, storage::catalog::kCatalogNumber));
  c.Locate(number.row, number.first);
  c.PrintGlyphs(s.load.loadedCatalogNumber);
  if (takesKey) {
    KeyCode k = s.keyboard.Poll();
    if (!IsExtended(k) && FirstCode(k) == key::kEsc) throw Handover{{Entry::RestartShell}};
  }
  for (const FieldDef& f : PageFields(1)) {
    if (f.slot == slot::kCatalogNumber) continue;
    FillSlot(s, f, rec);
    std::string_view stored = storage::TextView(rec, f.record);
    if (f.slot == slot::kTitle) s.load.loadedTitle.assign(stored);
    if (f.slot == slot::kArtist) s.load.loadedArtist.assign(stored);
    if (f.slot == slot::kValue && addToTotal)
      s.load.valueTotal += NumericValue(s.load.fieldText[slot::kValue]);
    c.Locate(f.row, f.first);
    c.PrintGlyphs(stored);
  }
  s.Normal();
  // The stored note is printed as it is in one place of the reports.
  s.load.storedNote.assign(storage::TextView(rec, storage::catalog::kNote));
  uint32_t entry = static_cast<uint32_t>(n);
  if (s.shell.advancedLevel()) {
    std::span<uint8_t> adv = s.files.Get(storage::kAdvancedHandle, entry);
    for (const FieldDef& f : PageFields(2)) FillSlot(s, f, adv);
  }
  if (s.shell.professionalLevel()) {
    std::span<uint8_t> pro = s.files.Get(storage::kSharedHandle, entry);
    for (const FieldDef& f : PageFields(3)) FillSlot(s, f, pro);
  }
  s.form.pageDrawn[2] = 0;
  s.form.pageDrawn[3] = 0;
  c.Blank(20, 3, 20);
}

void LoadEntry(Session& s, double n, bool addToTotal, bool takesKey) {
  s.files.Get(storage::kCatalogHandle, static_cast<uint32_t>(n));
  s.shell.currentEntry = n;
  ShowEntryNumber(s);
  LoadEntryFromRecord(s, n, addToTotal, takesKey);
}

namespace {

// Every entry number a link can hold is taken: no entry is started. The
// count is stored as leaving the entry screen would store it, so that the
// last entries are within reach of the search and the edit prompt.
[[noreturn]] void CatalogFullNotice(Session& s) {
  ShellState& sh = s.shell;
  storage::WriteEntryCount({s.files, sh.names, sh.levelCode, sh.newestEntry},
                           storage::catalog::kMaxEntryNumber);
  ClearPageFields(s, 1);
  if (sh.advancedLevel()) ClearPageFields(s, 2);
  if (sh.professionalLevel()) ClearPageFields(s, 3);
  MenuNotice(s, "THE CATALOG IS FULL.", "IT HOLDS 16,777,216 ENTRIES, THE MOST A CATALOG CAN HOLD.",
             "NO NEW ENTRY CAN BE ADDED.");
  throw Handover{{Entry::ReloadSettings}};
}

}  // namespace

void FindFreeEntry(Session& s) {
  ShellState& sh = s.shell;
  while (sh.currentEntry <= storage::catalog::kMaxEntryNumber) {
    auto rec = s.files.Get(storage::kCatalogHandle, static_cast<uint32_t>(sh.currentEntry));
    int status = storage::GetInt16(rec, storage::catalog::kStatus);
    if (status < 1 || status > 12) break;
    s.console.Locate(10, 50);
    s.console.PrintUsing("SEARCHING #########, ... ", {sh.entryCount});
    sh.entryCount += 1;
    sh.currentEntry += 1;
  }
  s.console.Blank(10, 50, 29);
  if (sh.currentEntry > storage::catalog::kMaxEntryNumber) CatalogFullNotice(s);
}

}  // namespace vellora
