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

namespace lay = storage;

// The tables are drawn from by position, so adding, removing or reordering words changes the
// catalog that a given seed produces.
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

// Takes one draw from the generator and reduces it to an index, so the array must not be empty.
// The view returned points into the constant tables and needs no copy to stay valid.
template <typename A>
std::string_view Pick(const A& a, std::mt19937& r) {
  return a[r() % a.size()];
}

}  // namespace

// Fills the catalog file and, depending on the level, the advanced and professional files, then
// records the totals in the control file. One generator seeded from the plan feeds all the draws,
// so a draw added or moved changes the values that come after it. Returns how many titles carry
// the mark, entries also marked deleted included.
uint32_t WriteCatalog(const CatalogPlan& plan) {
  PathResolver paths(plan.dir);
  Files files(paths);
  lay::CatalogNames names = lay::DeriveFileNames(plan.name + ".DAT");
  std::mt19937 rng(plan.seed);
  uint32_t marked = 0;
  lay::OpenCatalogFile(files, names);
  if (lay::AdvancedLevel(plan.level)) lay::OpenAdvancedFile(files, names);
  // Entries count from 1, and the entry number is also the record number in each of the data
  // files.
  for (uint32_t n = 1; n <= plan.entries; ++n) {
    auto rec = files.Buffer(lay::kCatalogHandle);
    // The buffer belongs to the handle and is used again for each entry, so the last entry's bytes
    // are cleared first.
    std::fill(rec.begin(), rec.end(), 0);
    std::string title = std::string(Pick(kWords, rng));
    // One to four words: the first is already in the title and the loop adds the rest.
    int words = 1 + static_cast<int>(rng() % 4);
    for (int w = 1; w < words; ++w) title += " " + std::string(Pick(kWords, rng));
    // Zero turns marking off and also keeps the remainder from dividing by zero. With 10, entries
    // 10, 20, 30 and so on get a one-word title followed by the mark, in place of the title drawn
    // above.
    if (plan.markEvery && n % plan.markEvery == 0) {
      title = std::string(Pick(kWords, rng)) + " " + plan.mark;
      ++marked;
    }
    std::string artist = std::string(Pick(kFirst, rng)) + " " + std::string(Pick(kLast, rng));
    char buf[32];
    lay::PutText(rec, lay::catalog::kTitle, title);
    lay::PutText(rec, lay::catalog::kArtist, artist);
    // Years run from 1950 to 2024.
    std::snprintf(buf, sizeof buf, "%d", 1950 + static_cast<int>(rng() % 75));
    lay::PutText(rec, lay::catalog::kYearReleased, buf);
    // The remainder is zero for about one entry in three, and those get the note.
    lay::PutText(rec, lay::catalog::kNote, rng() % 3 ? "" : "FIRST PRESSING, SLEEVE WORN");
    // Draws of 7 and 5 give "7.05"; the largest value is 59.99.
    std::snprintf(buf, sizeof buf, "%u.%02u", static_cast<unsigned>(rng() % 60),
                  static_cast<unsigned>(rng() % 100));
    lay::PutText(rec, lay::catalog::kValue, buf);
    // Two letters and the entry number, as in "QX-00123" for entry 123. The remainder holds the
    // digits to five, so entry 100000 gets 00000.
    std::snprintf(buf, sizeof buf, "%c%c-%05u", 'A' + static_cast<int>(rng() % 26),
                  'A' + static_cast<int>(rng() % 26), static_cast<unsigned>(n % 100000));
    lay::PutText(rec, lay::catalog::kCatalogNumber, buf);
    bool deleted = plan.deleteEvery && n % plan.deleteEvery == 0;
    lay::PutInt16(rec, lay::catalog::kStatus,
                  deleted ? lay::status::kDeleted : lay::status::kInUse);
    // The entries form a chain whose ends point to themselves: with three entries, the previous
    // links are 1, 1, 2 and the next links 2, 3, 3.
    lay::PutSingle(rec, lay::catalog::kPreviousEntry, n > 1 ? n - 1 : 1);
    lay::PutSingle(rec, lay::catalog::kNextEntry, n < plan.entries ? n + 1 : n);
    files.Put(lay::kCatalogHandle, n);
    if (lay::AdvancedLevel(plan.level)) {
      auto adv = files.Buffer(lay::kAdvancedHandle);
      lay::PutText(adv, lay::advanced::kWriter,
                   std::string(Pick(kLast, rng)) + "/" + std::string(Pick(kLast, rng)));
      lay::PutText(adv, lay::advanced::kProducer,
                   std::string(Pick(kFirst, rng)) + " " + std::string(Pick(kLast, rng)));
      lay::PutText(adv, lay::advanced::kOther, "");
      lay::PutText(adv, lay::advanced::kType, Pick(kTypes, rng));
      std::snprintf(buf, sizeof buf, "%u", 1 + static_cast<unsigned>(rng() % 100));
      lay::PutText(adv, lay::advanced::kHighestChart, buf);
      lay::PutText(adv, lay::advanced::kLabel, Pick(kLabels, rng));
      // The entry number after the dash keeps these numbers distinct even when the random part
      // repeats.
      std::snprintf(buf, sizeof buf, "%u-%u", 100 + static_cast<unsigned>(rng() % 900), n);
      lay::PutText(adv, lay::advanced::kMfgrCatalogNumber, buf);
      lay::PutText(adv, lay::advanced::kPressingNumber, "");
      lay::PutInt16(adv, lay::advanced::kStatus, lay::status::kInUse);
      lay::PutText(adv, lay::advanced::kYearEndChart, "");
      files.Put(lay::kAdvancedHandle, n);
    }
  }
  // The professional, control and settings files take turns on the shared handle, so this file
  // gets a loop of its own and is finished before the control file is opened.
  if (lay::ProfessionalLevel(plan.level)) {
    lay::OpenProfessionalFile(files, names);
    for (uint32_t n = 1; n <= plan.entries; ++n) {
      auto pro = files.Buffer(lay::kSharedHandle);
      char buf[32];
      std::snprintf(buf, sizeof buf, "%u:%02u", 2 + static_cast<unsigned>(rng() % 5),
                    static_cast<unsigned>(rng() % 60));
      lay::PutText(pro, lay::professional::kTime, buf);
      lay::PutText(pro, lay::professional::kIntro, ":12");
      lay::PutText(pro, lay::professional::kOutro, "FADE");
      lay::PutText(pro, lay::professional::kRotation, rng() % 2 ? "HEAVY" : "LIGHT");
      lay::PutText(pro, lay::professional::kLastPlayed, "12/01/86");
      lay::PutText(pro, lay::professional::kLocation, "SHELF " + std::to_string(1 + rng() % 40));
      lay::PutInt16(pro, lay::professional::kStatus, lay::status::kInUse);
      files.Put(lay::kSharedHandle, n);
    }
  }
  lay::OpenControlFile(files, names);
  // The record is read, changed and put back, so that only the level and the entry count are set
  // here.
  auto ctl = files.Get(lay::kSharedHandle, lay::control::kCountsRecord);
  lay::CountsRecord counts = lay::CountsRecord::Decode(ctl);
  counts.levelCode = plan.level;
  counts.setEntryCount(plan.entries);
  counts.EncodeInto(ctl);
  files.Put(lay::kSharedHandle, lay::control::kCountsRecord);
  ctl = files.Get(lay::kSharedHandle, lay::control::kNewestRecord);
  lay::NewestRecord newest = lay::NewestRecord::Decode(ctl);
  // An empty catalog stores 1 here, not 0, though its entry count is 0.
  newest.setNewestEntry(plan.entries > 0 ? plan.entries : 1);
  newest.EncodeInto(ctl);
  files.Put(lay::kSharedHandle, lay::control::kNewestRecord);
  if (plan.writeSettings) {
    lay::OpenSettingsFile(files);
    auto set = files.Get(lay::kSharedHandle, lay::settings::kColoursRecord);
    lay::ColoursRecord colours = lay::ColoursRecord::Decode(set);
    // The settings name the catalog by its data file, extension included.
    colours.catalogFileName = plan.name + ".DAT";
    colours.EncodeInto(set);
    files.Put(lay::kSharedHandle, lay::settings::kColoursRecord);
  }
  files.CloseAll();
  return marked;
}

}  // namespace vellora::tools
