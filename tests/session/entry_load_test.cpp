// The numeric value of stored texts: the direct parse against the strtod
// reading it replaced, on texts of every shape a field can hold.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/catalog_seed.h"
#include "harness/session_rig.h"
#include "session/entry_load.h"
#include "session/fields.h"
#include "session/numeric_reference.h"
#include "session/session.h"

namespace vellora::test {
namespace {

void ExpectSame(std::string_view text) {
  const double fast = NumericValue(text);
  const double ref = NumericValueByStrtod(text);
  EXPECT_TRUE(SameDouble(fast, ref)) << '"' << text << "\": " << fast << " against " << ref;
}

TEST(NumericValue, AgreesWithStrtodOnTextsOfEveryShape) {
  const std::vector<std::string> texts = {
      // values as typed into an 8-character field
      "",
      "        ",
      "0",
      "10",
      "10.00",
      "12.50   ",
      "9.99",
      "  59.99 ",
      "$6.48",
      "ABC",
      "0.1",
      "0.3",
      ".5",
      "5.",
      ".",
      "+",
      "-",
      "+.",
      "-.",
      "+.5",
      "-0",
      "-0.0",
      "+0",
      "-12.75",
      "  -3",
      "- 3",
      "1.2.3",
      "12ab",
      "1e5",
      "1E-3",
      "0x1F",
      "\t5",
      "5\t",
      "00000012",
      "0000.001",
      "99999999",
      "9999999.",
      ".0000001",
      // past the direct parse: many digits, big fractions, huge values
      "123456789012345678",
      "1234567890123456789",
      "12345678901234567890",
      "9007199254740993",
      "9007199254740992",
      "0.30000000000000004441",
      "1.000000000000000000000001",
      std::string(40, '9'),
      std::string(400, '9'),
      "0." + std::string(30, '0') + "1",
      std::string(25, '0') + "7",
      std::string("12\0"
                  "5",
                  4),
      std::string("\xff"
                  "12",
                  3),
  };
  for (const std::string& t : texts) ExpectSame(t);
}

TEST(NumericValue, AgreesWithStrtodOnRandomFieldTexts) {
  // Every mix of blanks, signs, digits, points and other codes in fields of
  // the widths the catalog has.
  std::mt19937 rng(14);
  const std::string alphabet = "  0123456789012345678901234567890..+-$eA";
  for (int i = 0; i < 200000; ++i) {
    const size_t width = 1 + rng() % 24;
    std::string t(width, ' ');
    for (char& c : t) c = alphabet[rng() % alphabet.size()];
    ExpectSame(t);
    if (HasFailure()) break;
  }
}

// ---------------------------------------------------------------------------
// Loading: every stored code, at every place a field's characters are taken
// sixteen at a time or one by one, reaches the field's text and the form's
// cells as the character filter gives it.

class NoKeys : public Frontend {
 public:
  void Present(const Console&, bool) override {}
  std::optional<RawKey> PollKey() override { return std::nullopt; }
  RawKey WaitKey(const Console&) override { throw std::runtime_error("no key to wait for"); }
  void Bell() override {}
};

TEST(LoadEntry, EveryStoredCodeIsFilteredIntoTextAndCells) {
  NoKeys keys;
  SessionRig rig(keys);
  Session& s = rig.session();
  // Entry k holds codes from 37 * k on in its title (40), artist (35) and
  // note (35), so every code falls at many places of a field.
  CatalogSeed c;
  for (int k = 0; k < 12; ++k) {
    auto codes = [k](int from, int n) {
      std::string t;
      for (int i = 0; i < n; ++i) t += static_cast<char>((37 * k + from + i) % 256);
      return t;
    };
    c.entries.push_back({.title = codes(0, 40), .artist = codes(40, 35), .note = codes(75, 35)});
  }
  c.control = false;
  c.WriteTo(rig.dir());
  rig.files().OpenRecord(storage::kCatalogHandle, "MUSIC.DAT", storage::catalog::kRecordLength);
  for (int k = 1; k <= 12; ++k) {
    LoadEntry(s, k);
    const std::vector<uint8_t> rec = c.DataRecord(k);
    for (int slotOf : {slot::kTitle, slot::kArtist, slot::kNote}) {
      const FieldDef& f = *FieldForSlot(slotOf);
      const std::string& text = s.load.fieldText[slotOf];
      ASSERT_EQ(text.size(), size_t(f.record.width));
      for (int i = 0; i < f.record.width; ++i) {
        const uint8_t stored = rec[size_t(f.record.offset + i)];
        const uint8_t want = FilterLoaded(stored);
        ASSERT_EQ(uint8_t(text[size_t(i)]), want)
            << "entry " << k << " slot " << slotOf << " at " << i;
        ASSERT_EQ(s.grid.At(slotOf, f.first + i), want) << "entry " << k << " cell " << i;
      }
    }
  }
}

}  // namespace
}  // namespace vellora::test
