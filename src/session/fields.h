// The geometry of every form field on the three pages, as one table that
// drawing, the key loops, saving, loading, the search criteria and the
// reports all read.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "storage/codec.h"
#include "storage/layout.h"

namespace vellora {

// Which record file holds a field.
using RecordFile = storage::RecordFile;

// How a search criterion compares with the stored field.
enum class Test { Contains, AtLeast, Chart };

struct FieldDef {
  int page;
  int row;
  // Fixed label text, or empty when the label comes from the field labels.
  std::string_view label;
  int labelIndex;  // index into ShellState::fieldLabels, or -1
  int labelWidth;  // columns the label takes before its blank
  int leftStop;    // the left bracket's column (column 8 for VALUE)
  int first;       // first column a character can be typed into
  int width;
  int last;
  int rightStop;  // the right bracket's column
  int slot;       // FieldSlot
  RecordFile file;
  storage::Field record;
  Test test;
  std::string_view name;  // for messages and tests
};

// Fields of all pages, page 1 first, each page from top to bottom; this is
// also the order in which search criteria are gathered and tested.
std::span<const FieldDef> AllFields();
std::span<const FieldDef> PageFields(int page);
// The field on a row of a page, or null.
const FieldDef* FieldAt(int page, int row);
const FieldDef* FieldForSlot(int slot);

// The top field of a page, where the cursor starts when the page is shown.
const FieldDef& FirstField(int page);

// First and last field rows of each page.
int FirstFieldRow(int page);
int LastFieldRow(int page);

// Slots of the page-1 fields by name, used where one field matters.
namespace slot {
constexpr int kCatalogNumber = 4, kTitle = 6, kArtist = 8, kYearReleased = 10, kNote = 12,
              kValue = 14;
constexpr int kWriter = 1, kProducer = 3, kOther = 5, kType = 7, kHighestChart = 9,
              kYearEndChart = 11, kLabel = 13, kMfgrCatalogNumber = 15, kPressingNumber = 17;
constexpr int kTime = 19, kIntro = 21, kOutro = 23, kRotation = 25, kLastPlayed = 27,
              kLocation = 29;
}  // namespace slot

}  // namespace vellora
