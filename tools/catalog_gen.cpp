// The catalog generator.
#include "catalog_gen.h"

#include <array>
#include <cstdio>
#include <random>
#include <string_view>

#include "platform/files.h"
#include "storage/catalog_files.h"
#include "storage/codec.h"
#include "storage/layout.h"
#include "storage/records.h"

namespace vellora::tools {

namespace {

// The stated size must equal the number of words: with fewer, the rest of the array would be empty
// strings that Pick could return. Changing the size or the order changes the catalogs made from a
// given seed.
constexpr std::array<std::string_view, 40> kWords = {
    "LOVE",   "NIGHT",   "BLUE",     "HEART",   "TRAIN",    "RIVER",   "DREAM",      "FIRE",
    "RAIN",   "ROAD",    "SUMMER",   "DANCE",   "MIDNIGHT", "GOLD",    "ANGEL",      "CITY",
    "STAR",   "WIND",    "SHADOW",   "HOME",    "BABY",     "TIME",    "SOUL",       "WILD",
    "LONELY", "SUGAR",   "HONEY",    "STONE",   "MOON",     "SWEET",   "LITTLE",     "OCEAN",
    "BRIDGE", "FOREVER", "SATURDAY", "JUKEBOX", "GYPSY",    "MEMPHIS", "CALIFORNIA", "WHISKEY"};
constexpr std::array<std::string_view, 24> kFirst = {
    "JOHNNY",    "BILLIE", "RAY",    "ARETHA", "ELLA", "CHUCK",   "PATSY",  "BUDDY",
    "NINA",      "OTIS",   "DUSTY",  "ROY",    "SAM",  "LORETTA", "HANK",   "ETTA",
    "JERRY LEE", "CARLY",  "MARVIN", "GLADYS", "DEAN", "PEGGY",   "WILLIE", "SARAH"};
constexpr std::array<std::string_view, 24> kLast = {
    "WALKER", "HOLIDAY", "CHARLES",     "FRANKLIN", "JAMES",  "BERRY", "CLINE",    "HOLLY",
    "SIMONE", "REDDING", "SPRINGFIELD", "ORBISON",  "COOKE",  "LYNN",  "WILLIAMS", "PAGE",
    "LEWIS",  "SIMON",   "GAYE",        "KNIGHT",   "MARTIN", "LEE",   "NELSON",   "VAUGHAN"};
constexpr std::array<std::string_view, 8> kLabels = {"COLUMBIA", "RCA VICTOR", "DECCA", "CAPITOL",
                                                     "ATLANTIC", "MOTOWN",     "CHESS", "SUN"};
constexpr std::array<std::string_view, 6> kTypes = {"LP",      "SINGLE", "EP",
                                                    "10 INCH", "78",     "CASSETTE"};

// Takes exactly one draw from the generator. The array must not be empty, as its size is the
// divisor.
template <typename A>
std::string_view Pick(const A& a, std::mt19937& r) {
  return a[r() % a.size()];
}

}  // namespace

// Writes the plan's entries from 1 up, then the counters and, if asked, the settings, and returns
// how many titles carry the mark. All values come from one generator, so adding, removing or
// moving a draw changes the random values after it.
uint32_t WriteCatalog(const CatalogPlan& plan) {
  PathResolver paths(plan.dir);
  Files files(paths);
  storage::CatalogNames names = storage::DeriveFileNames(plan.name + ".DAT");
  std::mt19937 rng(plan.seed);
  uint32_t marked = 0;
  storage::OpenCatalogFile(files, names);
  if (storage::AdvancedLevel(plan.level)) storage::OpenAdvancedFile(files, names);
  for (uint32_t n = 1; n <= plan.entries; ++n) {
    auto rec = files.Buffer(storage::kCatalogHandle);
    // The same buffer serves every entry, so it is zeroed first; otherwise bytes that no field
    // below covers would carry over from the entry before.
    std::fill(rec.begin(), rec.end(), 0);
    std::string title = std::string(Pick(kWords, rng));
    // Gives one to four words. The first is already in the title, so a draw of 2 means three words
    // and two turns of the loop.
    int words = 1 + static_cast<int>(rng() % 4);
    for (int w = 1; w < words; ++w) title += " " + std::string(Pick(kWords, rng));
    // A markEvery of 0 turns marking off and keeps the remainder from dividing by zero. With 10
    // and 25 entries, entries 10 and 20 are marked and 2 is returned; entries that are also
    // deleted count too.
    if (plan.markEvery && n % plan.markEvery == 0) {
      title = std::string(Pick(kWords, rng)) + " " + plan.mark;
      ++marked;
    }
    std::string artist = std::string(Pick(kFirst, rng)) + " " + std::string(Pick(kLast, rng));
    char buf[32];
    storage::PutText(rec, storage::catalog::kTitle, title);
    storage::PutText(rec, storage::catalog::kArtist, artist);
    std::snprintf(buf, sizeof buf, "%d", 1950 + static_cast<int>(rng() % 75));
    storage::PutText(rec, storage::catalog::kYearReleased, buf);
    // The remainder is zero about one time in three, and only then is there a note.
    storage::PutText(rec, storage::catalog::kNote, rng() % 3 ? "" : "FIRST PRESSING, SLEEVE WORN");
    // Cents are padded to two digits: 5 and 7 give 5.07. The range is 0.00 to 59.99.
    std::snprintf(buf, sizeof buf, "%u.%02u", static_cast<unsigned>(rng() % 60),
                  static_cast<unsigned>(rng() % 100));
    storage::PutText(rec, storage::catalog::kValue, buf);
    // Entry 42 gets two random letters and 00042. The remainder keeps the number at five digits,
    // so the digits start again from 00000 at entry 100000.
    std::snprintf(buf, sizeof buf, "%c%c-%05u", 'A' + static_cast<int>(rng() % 26),
                  'A' + static_cast<int>(rng() % 26), static_cast<unsigned>(n % 100000));
    storage::PutText(rec, storage::catalog::kCatalogNumber, buf);
    bool deleted = plan.deleteEvery && n % plan.deleteEvery == 0;
    storage::PutInt16(rec, storage::catalog::kStatus,
                      deleted ? storage::status::kDeleted : storage::status::kInUse);
    // Deleted entries stay in the chain. The first entry names itself as previous and the last
    // names itself as next: three entries give the pairs 1 and 2, 1 and 3, 2 and 3.
    storage::PutSingle(rec, storage::catalog::kPreviousEntry, n > 1 ? n - 1 : 1);
    storage::PutSingle(rec, storage::catalog::kNextEntry, n < plan.entries ? n + 1 : n);
    files.Put(storage::kCatalogHandle, n);
    // Record n of this file belongs to entry n of the main file, so both are written in the same
    // turn.
    if (storage::AdvancedLevel(plan.level)) {
      auto adv = files.Buffer(storage::kAdvancedHandle);
      storage::PutText(adv, storage::advanced::kWriter,
                       std::string(Pick(kLast, rng)) + "/" + std::string(Pick(kLast, rng)));
      storage::PutText(adv, storage::advanced::kProducer,
                       std::string(Pick(kFirst, rng)) + " " + std::string(Pick(kLast, rng)));
      // Empty fields are written out as well, since this buffer is not zeroed for each entry.
      storage::PutText(adv, storage::advanced::kOther, "");
      storage::PutText(adv, storage::advanced::kType, Pick(kTypes, rng));
      std::snprintf(buf, sizeof buf, "%u", 1 + static_cast<unsigned>(rng() % 100));
      storage::PutText(adv, storage::advanced::kHighestChart, buf);
      storage::PutText(adv, storage::advanced::kLabel, Pick(kLabels, rng));
      // Ending in the entry's number makes each of these numbers different, even when the random
      // part repeats.
      std::snprintf(buf, sizeof buf, "%u-%u", 100 + static_cast<unsigned>(rng() % 900), n);
      storage::PutText(adv, storage::advanced::kMfgrCatalogNumber, buf);
      storage::PutText(adv, storage::advanced::kPressingNumber, "");
      storage::PutInt16(adv, storage::advanced::kStatus, storage::status::kInUse);
      storage::PutText(adv, storage::advanced::kYearEndChart, "");
      files.Put(storage::kAdvancedHandle, n);
    }
  }
  // Has a loop of its own because it works through the shared handle, which the control and
  // settings files use after it. Its draws follow those of the main loop and so leave them
  // undisturbed.
  if (storage::ProfessionalLevel(plan.level)) {
    storage::OpenProfessionalFile(files, names);
    for (uint32_t n = 1; n <= plan.entries; ++n) {
      auto pro = files.Buffer(storage::kSharedHandle);
      char buf[32];
      std::snprintf(buf, sizeof buf, "%u:%02u", 2 + static_cast<unsigned>(rng() % 5),
                    static_cast<unsigned>(rng() % 60));
      storage::PutText(pro, storage::professional::kTime, buf);
      storage::PutText(pro, storage::professional::kIntro, ":12");
      storage::PutText(pro, storage::professional::kOutro, "FADE");
      storage::PutText(pro, storage::professional::kRotation, rng() % 2 ? "HEAVY" : "LIGHT");
      storage::PutText(pro, storage::professional::kLastPlayed, "12/01/86");
      storage::PutText(pro, storage::professional::kLocation,
                       "SHELF " + std::to_string(1 + rng() % 40));
      storage::PutInt16(pro, storage::professional::kStatus, storage::status::kInUse);
      files.Put(storage::kSharedHandle, n);
    }
  }
  storage::OpenControlFile(files, names);
  // The record is read, decoded and encoded back, so that only the level and the count are
  // replaced.
  auto ctl = files.Get(storage::kSharedHandle, storage::control::kCountsRecord);
  storage::CountsRecord counts = storage::CountsRecord::Decode(ctl);
  counts.levelCode = plan.level;
  counts.setEntryCount(plan.entries);
  counts.EncodeInto(ctl);
  files.Put(storage::kSharedHandle, storage::control::kCountsRecord);
  // The counts must be written before this, because both records pass through the same handle.
  ctl = files.Get(storage::kSharedHandle, storage::control::kNewestRecord);
  storage::NewestRecord newest = storage::NewestRecord::Decode(ctl);
  // An empty catalog has a count of 0 but still names entry 1 as its newest.
  newest.setNewestEntry(plan.entries > 0 ? plan.entries : 1);
  newest.EncodeInto(ctl);
  files.Put(storage::kSharedHandle, storage::control::kNewestRecord);
  // Sets only the name of the catalog to open; the other values in this record are kept as read.
  if (plan.writeSettings) {
    storage::OpenSettingsFile(files);
    auto set = files.Get(storage::kSharedHandle, storage::settings::kColoursRecord);
    storage::ColoursRecord colours = storage::ColoursRecord::Decode(set);
    colours.catalogFileName = plan.name + ".DAT";
    colours.EncodeInto(set);
    files.Put(storage::kSharedHandle, storage::settings::kColoursRecord);
  }
  files.CloseAll();
  return marked;
}

}  // namespace vellora::tools
