// The mapping tables of the import: which column of each format fills
// which field of the catalog, shaped how. `--map COLUMN=FIELD` changes
// them; the README shows each.
#pragma once

#include <span>
#include <string_view>

#include "toolbox/import_source.h"

namespace vellora::toolbox {

// How a column's text is shaped before it goes to its field (the rules of
// the VALUE, YEAR and chart fields apply whatever the column).
enum class Shape {
  AsIs,
  Disambiguated,   // Discogs: each name without its " (n)"
  FirstLabel,      // Discogs: the first of a comma list, without its " (n)"
  FirstOfList,     // the first of a list the XML readers join with "; "
  CatalogNumbers,  // Discogs' Catalog#: whole numbers as they fit, "none" blank
  Length,          // a running time as minutes and seconds
  Seconds,         // a length, where a whole number counts seconds
};

struct FormatColumn {
  std::string_view column;  // as the file names it
  int slot;                 // the field's slot; 0 for a column no field takes
  Shape shape;
  // When several columns fill one field, the lowest rank that holds a
  // value wins (CLZ's current value before its purchase price).
  int rank;
};

// The table of a format. For CSV it is that of a Discogs export, whose
// names are matched exactly; the export's own names are matched besides.
std::span<const FormatColumn> MappingOf(ImportFormat f);

// The track fields each format gives with --tracks, for the README.
// (Title, artist and length; the length is the time at PROFESSIONAL.)

}  // namespace vellora::toolbox
