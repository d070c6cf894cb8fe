// File names of a catalog and the open operations with their handles.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "platform/files.h"
#include "storage/records.h"

namespace vellora::storage {

struct CatalogNames {
  std::string catalogFileName;  // possibly replaced by the default
  std::string advancedFileName;
  std::string professionalFileName;
  std::string controlFileName;
  std::string catalogName;  // the part before the "."
};

// Derives the companion names from a catalog file name (at most 14
// characters). A character above 126 before the ".", or a control
// character anywhere, replaces the name by MUSIC.DAT. A name without a "." gets the extensions
// appended after a "." it lacks, so its companions never share the data file's name.
CatalogNames DeriveFileNames(std::string catalogFileName);

// The three index file names (with ".NDX") for a catalog file name, in the
// order catalog number, title, artist; or nothing when the name holds a
// digit 1-9 before its ".", which index names cannot carry. Letters are
// upper-cased and blanks dropped, so the names are the same whatever case
// the catalog name was typed in.
std::optional<std::array<std::string, 3>> IndexFileNames(const std::string& catalogFileName);

void OpenSettingsFile(Files& files);
void OpenControlFile(Files& files, const CatalogNames& names);
void OpenCatalogFile(Files& files, const CatalogNames& names);
void OpenAdvancedFile(Files& files, const CatalogNames& names);
void OpenProfessionalFile(Files& files, const CatalogNames& names);

// The data files a start-up opens (its steps 14 and 15): the data file on
// handle 1 and, as the level asks, the second on handle 2 and the third on
// handle 3. Missing ones are created empty.
void OpenDataFiles(Files& files, const CatalogNames& names, int levelCode);

// The start-up's settings step: opens the settings file on handle 3 (a
// missing one is created, and then holds its two records), writes 0 as the
// launch marker of record 2 and returns that record as read.
FlagsRecord ClearLaunchMarker(Files& files);

// The level screen's write: `levelCode` into control record 1, whose other
// bytes keep what was read.
void StoreLevelCode(Files& files, const CatalogNames& names, int levelCode);

// A new catalog as the catalog program's first start leaves it, at the
// level the level screen would give it: the settings file when
// `withSettings` (as a first start writes it), the control file (holding
// the level code unless the level is COLLECTOR, which is what an empty one
// means) and the data files of the level, empty.
void CreateCatalog(Files& files, const CatalogNames& names, int levelCode, bool withSettings);

}  // namespace vellora::storage
