// File names of a catalog and the open operations with their handles.
#pragma once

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
// characters). A character above 126 before the "." replaces the name by
// MUSIC.DAT. A name without a "." gets the extensions appended after a "."
// it lacks, so its companions never share the data file's name.
CatalogNames DeriveFileNames(std::string catalogFileName);

void OpenSettingsFile(Files& files);
void OpenControlFile(Files& files, const CatalogNames& names);
void OpenCatalogFile(Files& files, const CatalogNames& names);
void OpenAdvancedFile(Files& files, const CatalogNames& names);
void OpenProfessionalFile(Files& files, const CatalogNames& names);

}  // namespace vellora::storage
