// Byte layouts of the catalog's record files. Offsets count from 0; numbers
// are little-endian integers or MBF singles and doubles (see codec.h).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "storage/codec.h"

namespace vellora::storage {

// The three record files of an entry: the data file and its two companions,
// numbered as the handles they are opened under.
enum class RecordFile { Catalog = 1, Advanced = 2, Professional = 3 };

// The records of one entry, one of each data file. A file the catalog's
// level lacks gives no bytes or zero bytes, as the code that reads the
// records says; so do `number` and `status` (0 where not read).
struct EntryRecords {
  std::span<const uint8_t> catalog, advanced, professional;
  uint32_t number = 0;  // the entry's number, from 1
  int status = 0;       // the data record's status
  std::span<const uint8_t> Of(RecordFile f) const {
    return f == RecordFile::Catalog ? catalog : f == RecordFile::Advanced ? advanced : professional;
  }
};

// Handles the files are opened under.
constexpr int kCatalogHandle = 1;
constexpr int kAdvancedHandle = 2;
constexpr int kSharedHandle = 3;  // control, professional or settings file
constexpr int kReportHandle = 4;

constexpr std::string_view kSettingsFileName = "QUIRAN.FRC";
constexpr std::string_view kDefaultCatalogFileName = "MUSIC.DAT";

// The value written into the launch marker just before the utilities program
// is started; the utilities program reads it to know who started it.
constexpr int kLaunchValue = 4;

// QUIRAN.FRC, record length 22.
//  record 1: 0 (2) foreground, 2 (2) background, 4 (14) catalog file name,
//            18-21 written back as read
//  record 2: 0 (2) indexing flag (1 = on), 2-17 as read, 18 (2) launch
//            marker, 20-21 as read
namespace settings {
constexpr int kRecordLength = 22;
constexpr int kColoursRecord = 1;
constexpr int kFlagsRecord = 2;
constexpr Field kForeground{0, 2};
constexpr Field kBackground{2, 2};
constexpr Field kCatalogFileName{4, 14};
constexpr Field kIndexingFlag{0, 2};
constexpr Field kLaunchMarker{18, 2};
}  // namespace settings

// Catalog control file (extension FRC), record length 14.
//  record 1: 0 (2) level code, 2 (8) double entry count
//  record 2: 10 (4) custom label of the note field
//  record 3: 2 (8) custom label of the location field
//  record 5: 2 (4) single newest entry, 6 (4) blanks
//  records 7-15: 0 (14) custom labels of the nine page-2 fields
namespace control {
constexpr int kRecordLength = 14;
constexpr int kCountsRecord = 1;
constexpr int kNoteLabelRecord = 2;
constexpr int kLocationLabelRecord = 3;
constexpr int kNewestRecord = 5;
constexpr int kFirstAdvancedLabelRecord = 7;  // through 15
constexpr Field kLevelCode{0, 2};
constexpr Field kEntryCount{2, 8};
constexpr Field kNoteLabel{10, 4};
constexpr Field kLocationLabel{2, 8};
constexpr Field kNewestEntry{2, 4};
constexpr Field kNewestPadding{6, 4};
constexpr Field kLabelText{0, 14};
}  // namespace control

// Level codes of control record 1. The level screen stores 1, 3 or 5; any
// code is read by range: below 2 COLLECTOR, 2-3 ADVANCED, 4-5 PROFESSIONAL,
// 6 or more not set. A code above 2 gives the catalog its second page and
// file, a code above 4 the third as well (so "not set" has all three).
namespace level {
constexpr int kCollectorCode = 1;
constexpr int kAdvancedCode = 3;
constexpr int kProfessionalCode = 5;
enum class Name { Collector, Advanced, Professional, NotSet };
constexpr Name NameOf(int levelCode) {
  if (levelCode < 2) return Name::Collector;
  if (levelCode < 4) return Name::Advanced;
  if (levelCode < 6) return Name::Professional;
  return Name::NotSet;
}
}  // namespace level
constexpr bool AdvancedLevel(int levelCode) { return levelCode > 2; }
constexpr bool ProfessionalLevel(int levelCode) { return levelCode > 4; }

// Catalog data file (extension DAT), record length 144: entry n is record n.
namespace catalog {
constexpr int kRecordLength = 144;
constexpr Field kTitle{0, 40};
constexpr Field kArtist{40, 35};
constexpr Field kYearReleased{75, 4};
constexpr Field kNote{79, 35};
constexpr Field kValue{114, 8};
constexpr Field kCatalogNumber{122, 8};
constexpr Field kStatus{130, 2};
constexpr Field kNextEntry{132, 4};
constexpr Field kSpareLink{136, 4};
constexpr Field kPreviousEntry{140, 4};
// The text fields, in record order.
constexpr std::array<Field, 6> kTextFields = {kTitle, kArtist, kYearReleased,
                                              kNote,  kValue,  kCatalogNumber};
// The highest entry number: the links and the newest entry are singles,
// which hold every whole number up to 2^24 = 16,777,216 exactly (a data
// file of 16,777,216 x 144 bytes, about 2.4 GB) and no further.
constexpr uint32_t kMaxEntryNumber = uint32_t{1} << 24;
}  // namespace catalog

// Second data file (extension DA2), record length 172: page 2 of entry n.
namespace advanced {
constexpr int kRecordLength = 172;
constexpr Field kWriter{0, 30};
constexpr Field kProducer{30, 30};
constexpr Field kOther{60, 40};
constexpr Field kType{100, 15};
constexpr Field kHighestChart{115, 5};
constexpr Field kLabel{120, 15};
constexpr Field kMfgrCatalogNumber{135, 15};
constexpr Field kPressingNumber{150, 15};
constexpr Field kStatus{165, 2};
constexpr Field kYearEndChart{167, 5};
constexpr std::array<Field, 9> kTextFields = {
    kWriter, kProducer,          kOther,          kType,        kHighestChart,
    kLabel,  kMfgrCatalogNumber, kPressingNumber, kYearEndChart};
}  // namespace advanced

// Third data file (extension DA3), record length 47: page 3 of entry n.
namespace professional {
constexpr int kRecordLength = 47;
constexpr Field kTime{0, 5};
constexpr Field kIntro{5, 5};
constexpr Field kOutro{10, 5};
constexpr Field kRotation{15, 12};
constexpr Field kLastPlayed{27, 8};
constexpr Field kLocation{35, 10};
constexpr Field kStatus{45, 2};
constexpr std::array<Field, 6> kTextFields = {kTime,     kIntro,      kOutro,
                                              kRotation, kLastPlayed, kLocation};
}  // namespace professional

// Entry status codes in the data file.
namespace status {
constexpr int kNone = 0;
constexpr int kInUse = 2;
constexpr int kDeleted = 9;
}  // namespace status

}  // namespace vellora::storage
