// The field table.
#include "session/fields.h"

#include "session/cell_grid.h"
#include "session/shell_state.h"
#include "storage/layout.h"

namespace vellora {

namespace {

namespace cat = storage::catalog;
namespace adv = storage::advanced;
namespace pro = storage::professional;
using RF = RecordFile;
using T = Test;

// page, row, label, label index, label width, left stop, first, width, last,
// right stop, slot, file, record field, test, name
constexpr std::array<FieldDef, 21> kFields = {{
    {1, 4, "CATALOG NUMBER ", -1, 14, 16, 17, 8, 24, 25, 4, RF::Catalog, cat::kCatalogNumber,
     T::Contains, "catalog number"},
    {1, 6, "TITLE ", -1, 5, 7, 8, 40, 47, 48, 6, RF::Catalog, cat::kTitle, T::Contains, "title"},
    {1, 8, "ARTIST ", -1, 6, 8, 9, 35, 43, 44, 8, RF::Catalog, cat::kArtist, T::Contains, "artist"},
    {1, 10, "YEAR RELEASED ", -1, 13, 15, 16, 4, 19, 20, 10, RF::Catalog, cat::kYearReleased,
     T::Contains, "year released"},
    {1, 12, "", label::kNote, 4, 6, 7, 35, 41, 42, 12, RF::Catalog, cat::kNote, T::Contains,
     "note"},
    {1, 14, "VALUE ", -1, 5, 8, 9, 8, 16, 17, 14, RF::Catalog, cat::kValue, T::AtLeast, "value"},
    {2, 8, "", label::kWriter, 6, 8, 9, 30, 38, 39, 1, RF::Advanced, adv::kWriter, T::Contains,
     "writer"},
    {2, 10, "", label::kProducer, 8, 10, 11, 30, 40, 41, 3, RF::Advanced, adv::kProducer,
     T::Contains, "producer"},
    {2, 12, "", label::kOther, 5, 7, 8, 40, 47, 48, 5, RF::Advanced, adv::kOther, T::Contains,
     "other"},
    {2, 14, "", label::kType, 4, 6, 7, 15, 21, 22, 7, RF::Advanced, adv::kType, T::Contains,
     "type"},
    {2, 16, "", label::kHighestChart, 13, 15, 16, 5, 20, 21, 9, RF::Advanced, adv::kHighestChart,
     T::Chart, "highest chart"},
    {2, 18, "", label::kYearEndChart, 14, 16, 17, 5, 21, 22, 11, RF::Advanced, adv::kYearEndChart,
     T::Chart, "year-end chart"},
    {2, 20, "", label::kLabel, 5, 7, 8, 15, 22, 23, 13, RF::Advanced, adv::kLabel, T::Contains,
     "label"},
    {2, 22, "", label::kMfgrCatalogNumber, 15, 17, 18, 15, 32, 33, 15, RF::Advanced,
     adv::kMfgrCatalogNumber, T::Contains, "manufacturer's catalog number"},
    {2, 24, "", label::kPressingNumber, 10, 12, 13, 15, 27, 28, 17, RF::Advanced,
     adv::kPressingNumber, T::Contains, "pressing number"},
    {3, 10, "TIME ", -1, 4, 6, 7, 5, 11, 12, 19, RF::Professional, pro::kTime, T::Contains, "time"},
    {3, 12, "INTRO ", -1, 5, 7, 8, 5, 12, 13, 21, RF::Professional, pro::kIntro, T::Contains,
     "intro"},
    {3, 14, "OUTRO ", -1, 5, 7, 8, 5, 12, 13, 23, RF::Professional, pro::kOutro, T::Contains,
     "outro"},
    {3, 16, "ROTATION ", -1, 8, 10, 11, 12, 22, 23, 25, RF::Professional, pro::kRotation,
     T::Contains, "rotation"},
    {3, 18, "LAST PLAYED ", -1, 11, 13, 14, 8, 21, 22, 27, RF::Professional, pro::kLastPlayed,
     T::Contains, "last played"},
    {3, 20, "", label::kLocation, 8, 10, 11, 10, 20, 21, 29, RF::Professional, pro::kLocation,
     T::Contains, "location"},
}};

// Every field's columns agree with its width and brackets.
constexpr bool Consistent() {
  // Runs at compile time for the static_assert below, so a table row with mismatched columns stops
  // the build. CATALOG NUMBER shows the rule: first 17 and width 8 give last 24, and the right
  // bracket stands at 25.
  for (const FieldDef& f : kFields) {
    if (f.last != f.first + f.width - 1 || f.rightStop != f.last + 1) return false;
    // Cells and record bytes correspond one to one, so the width on the form has to equal the
    // width in the record.
    if (f.record.width != f.width) return false;
    // The three slot rules keep the pages apart: page 1 takes the even slots 4 to 14, page 2 the
    // odd slots 1 to 17, page 3 the odd slots 19 to 29. A shared slot would let one field replace
    // another in kFieldOfSlot.
    if (f.page == 1 && f.slot != f.row) return false;
    if (f.page == 2 && f.slot != f.row - 7) return false;
    if (f.page == 3 && f.slot != f.row + 9) return false;
  }
  return true;
}
static_assert(Consistent(), "field table columns disagree");

// Ties the default cursor position to the table: moving the first field off row 4, column 17 means
// changing FormState as well.
static_assert(FormState{}.cursorRow == kFields[0].row &&
                  FormState{}.cursorColumn == kFields[0].first,
              "the form does not start on its first field");

// Indexed by page, with element 0 as filler. Each start is the sum of the counts before it (6,
// then 6 + 9 = 15), and 15 + 6 covers the 21 rows. A row added to a page changes its count and the
// starts of the pages after it; Consistent does not check this.
constexpr int kPageStart[4] = {0, 0, 6, 15};
constexpr int kPageCount[4] = {0, 6, 9, 6};

}  // namespace

std::span<const FieldDef> AllFields() { return kFields; }

std::span<const FieldDef> PageFields(int page) {
  // An unknown page gives an empty span, which loops pass over without a special case.
  if (page < 1 || page > 3) return {};
  return std::span<const FieldDef>(kFields).subspan(kPageStart[page], kPageCount[page]);
}

// Rows between fields, such as row 5 of page 1, and pages outside 1-3 both end in null, so callers
// test the result.
const FieldDef* FieldAt(int page, int row) {
  for (const FieldDef& f : PageFields(page))
    if (f.row == row) return &f;
  return nullptr;
}

// The field of each slot, or nothing; looked up for every field of every
// entry reported.
constexpr std::array<const FieldDef*, kSlotCount> kFieldOfSlot = [] {
  // Value initialisation makes every pointer null first, so slots without a field, such as 2, stay
  // null. The pointers lead into the static kFields and remain valid for the whole run.
  std::array<const FieldDef*, kSlotCount> bySlot{};
  for (const FieldDef& f : kFields) bySlot[static_cast<size_t>(f.slot)] = &f;
  return bySlot;
}();

const FieldDef* FieldForSlot(int slot) {
  // The range test comes before the cast, because a negative slot would turn into a huge index.
  if (slot < 0 || slot >= kSlotCount) return nullptr;
  return kFieldOfSlot[static_cast<size_t>(slot)];
}

// The page must be 1-3: front() on the empty span of another page is undefined.
const FieldDef& FirstField(int page) { return PageFields(page).front(); }

int FirstFieldRow(int page) { return FirstField(page).row; }
// Relies on each page's rows standing from top to bottom in the table; page 2 gives 24. The page
// must be 1-3 here too.
int LastFieldRow(int page) { return PageFields(page).back().row; }

}  // namespace vellora
