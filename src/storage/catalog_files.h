// File names of a catalog and the open operations with their handles.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "platform/files.h"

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

}  // namespace vellora::storage
