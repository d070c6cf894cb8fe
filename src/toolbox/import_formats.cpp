// The mapping tables of the import formats.
#include "toolbox/import_formats.h"

#include "session/fields.h"

namespace vellora::toolbox {

namespace {

using S = Shape;
namespace sl = slot;

// A Discogs collection export (its want list has Notes in place of the
// collection's own columns).
constexpr FormatColumn kDiscogs[] = {
    {"Catalog#", sl::kCatalogNumber, S::CatalogNumbers, 0},
    {"Artist", sl::kArtist, S::Disambiguated, 0},
    {"Title", sl::kTitle, S::AsIs, 0},
    {"Label", sl::kLabel, S::FirstLabel, 0},
    {"Format", sl::kType, S::AsIs, 0},
    {"Released", sl::kYearReleased, S::AsIs, 0},
    {"Collection Notes", sl::kNote, S::AsIs, 0},
    {"Notes", sl::kNote, S::AsIs, 1},
    {"Rating", 0, S::AsIs, 0},
    {"release_id", 0, S::AsIs, 0},
    {"CollectionFolder", 0, S::AsIs, 0},
    {"Date Added", 0, S::AsIs, 0},
    {"Collection Media Condition", 0, S::AsIs, 0},
    {"Collection Sleeve Condition", 0, S::AsIs, 0},
};

// Tellico's field names (a list, such as <artists><artist>, by its field).
constexpr FormatColumn kTellico[] = {
    {"title", sl::kTitle, S::AsIs, 0},       {"artist", sl::kArtist, S::AsIs, 0},
    {"year", sl::kYearReleased, S::AsIs, 0}, {"label", sl::kLabel, S::FirstOfList, 0},
    {"medium", sl::kType, S::AsIs, 0},       {"pur_price", sl::kValue, S::AsIs, 0},
    {"comments", sl::kNote, S::AsIs, 0},     {"composer", sl::kWriter, S::AsIs, 0},
    {"producer", sl::kProducer, S::AsIs, 0}, {"location", sl::kLocation, S::AsIs, 0},
};

// GCstar's item attributes and elements of a GCmusics collection.
constexpr FormatColumn kGCstar[] = {
    {"title", sl::kTitle, S::AsIs, 0},          {"artist", sl::kArtist, S::AsIs, 0},
    {"release", sl::kYearReleased, S::AsIs, 0}, {"label", sl::kLabel, S::AsIs, 0},
    {"format", sl::kType, S::AsIs, 0},          {"composer", sl::kWriter, S::AsIs, 0},
    {"producer", sl::kProducer, S::AsIs, 0},    {"comments", sl::kNote, S::AsIs, 0},
    {"location", sl::kLocation, S::AsIs, 0},    {"running", sl::kTime, S::Length, 0},
};

// CLZ Music's elements of a <music> album.
constexpr FormatColumn kClz[] = {
    {"title", sl::kTitle, S::AsIs, 0},
    {"artists", sl::kArtist, S::AsIs, 0},
    {"releasedate", sl::kYearReleased, S::AsIs, 0},
    {"label", sl::kLabel, S::AsIs, 0},
    {"labelnumber", sl::kCatalogNumber, S::AsIs, 0},
    {"format", sl::kType, S::AsIs, 0},
    {"currentvalue", sl::kValue, S::AsIs, 0},
    {"purchaseprice", sl::kValue, S::AsIs, 1},
    {"notes", sl::kNote, S::AsIs, 0},
    {"composers", sl::kWriter, S::AsIs, 0},
    {"location", sl::kLocation, S::AsIs, 0},
    {"storagedevice", sl::kLocation, S::AsIs, 1},
    {"length", sl::kTime, S::Length, 0},
};

// Data Crow's elements of a <music-album> (version 5 names its lists
// NAME-items-list, earlier ones NAME-list).
constexpr FormatColumn kDataCrow[] = {
    {"title", sl::kTitle, S::AsIs, 0},
    {"artists-list", sl::kArtist, S::AsIs, 0},
    {"artists-items-list", sl::kArtist, S::AsIs, 1},
    {"year", sl::kYearReleased, S::AsIs, 0},
    {"record-label", sl::kLabel, S::AsIs, 0},
    {"record-label-items-list", sl::kLabel, S::AsIs, 1},
    {"storage-medium", sl::kType, S::AsIs, 0},
    {"storage-medium-items-list", sl::kType, S::AsIs, 1},
    {"item-value", sl::kValue, S::AsIs, 0},
    {"description", sl::kNote, S::AsIs, 0},
    {"container-list", sl::kLocation, S::AsIs, 0},
    {"container-items-list", sl::kLocation, S::AsIs, 1},
    {"playlength", sl::kTime, S::Seconds, 0},
};

}  // namespace

// Hands back a view over one of the constant tables above, so nothing is copied and the span stays
// valid for the whole run. A row with slot 0 names a column that is known but fills no field.
// Where two rows of a table share a field, their ranks are 0 and 1, so the choice between them
// never rests on row order; a row added for a field already taken needs a rank of its own.
std::span<const FormatColumn> MappingOf(ImportFormat f) {
  switch (f) {
    // Only this table has slot 0 rows, and only it uses the Disambiguated, FirstLabel and
    // CatalogNumbers shapes, which undo Discogs' own habits: an artist "Prince (2)" goes to its
    // field as "Prince".
    case ImportFormat::Csv: return kDiscogs;
    // The label takes FirstOfList while the artist stays AsIs, so a label read as "A; B" gives "A"
    // but an artist "A; B" keeps both names.
    case ImportFormat::Tellico: return kTellico;
    case ImportFormat::GCstar: return kGCstar;
    // Two fields have a second source here: purchaseprice stands in for an empty currentvalue, and
    // storagedevice for an empty location.
    case ImportFormat::Clz: return kClz;
    // Both spellings of a list element are mapped, so one table serves either version. The length
    // has the shape Seconds, so a bare "235" becomes "3:55".
    case ImportFormat::DataCrow: return kDataCrow;
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new format lacks its table.
  return {};
}

}  // namespace vellora::toolbox
