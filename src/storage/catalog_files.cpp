// Catalog file names and opening.
#include "storage/catalog_files.h"

#include "storage/codec.h"
#include "storage/index_table.h"
#include "storage/layout.h"

namespace vellora::storage {

// Turns a typed catalog name into its companion and index names and opens those files on their
// handles. DeriveFileNames cuts and trims the name, restarts its loop with the default when a
// character is refused, then overwrites the three characters after the first "."; "MUSIC.D" is
// blank-padded to nine characters and gives "MUSIC.DA2". Settings, control and professional files
// take turns on one shared handle, so each function that reads or writes a record there opens its
// file first. CreateCatalog therefore finishes with settings and control before it opens the data
// files.
CatalogNames DeriveFileNames(std::string name) {
  for (;;) {
    name = name.substr(0, std::min<size_t>(name.size(), 14));
    // Zero bytes after the name pad it like blanks.
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    size_t dot = name.find('.');
    size_t scanEnd = dot == std::string::npos ? name.size() : dot;
    bool high = false;
    for (size_t i = 0; i < scanEnd; ++i)
      if (static_cast<unsigned char>(name[i]) > 126) high = true;
    // No file name may hold a control character, before the "." or after.
    for (char c : name)
      if (static_cast<unsigned char>(c) < 32 || c == 127) high = true;
    if (high) {
      name = std::string(kDefaultCatalogFileName);
      continue;
    }
    CatalogNames n;
    n.catalogFileName = name;
    if (dot == std::string::npos) {
      // No extension to replace: put one after the name.
      n.catalogName = name;
      n.advancedFileName = name + ".DA2";
      n.professionalFileName = name + ".DA3";
      n.controlFileName = name + ".FRC";
      return n;
    }
    n.catalogName = name.substr(0, dot);
    auto withExt = [&](const char* ext) {
      std::string s = name;
      if (s.size() < dot + 4) s.resize(dot + 4, ' ');
      s.replace(dot + 1, 3, ext);
      return s;
    };
    n.advancedFileName = withExt("DA2");
    n.professionalFileName = withExt("DA3");
    n.controlFileName = withExt("FRC");
    return n;
  }
}

std::optional<std::array<std::string, 3>> IndexFileNames(const std::string& n) {
  bool drive = false;
  std::string stem;
  for (size_t i = 0; i < n.size() && i < 14; ++i) {
    char c = n[i];
    if (c == '.') break;
    if (c == ':') drive = true;
    // Digits are looked for in the first 14 characters up to the ".", before the stem is cut, so
    // one beyond the eighth place still refuses the name. A 0 passes.
    if (c >= '1' && c <= '9') return std::nullopt;
    if (c == ' ') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    stem += c;
  }
  // A drive letter and its colon take two more places, which leaves eight for the name itself.
  size_t width = drive ? 10 : 8;
  if (stem.size() > width) stem.resize(width);
  stem.resize(width, 'X');
  std::array<std::string, 3> names;
  for (int i = 0; i < index_id::kCount; ++i) {
    names[i] = stem;
    // The index's digits overwrite the last two places: "music.dat" becomes "MUSIC", is filled to
    // "MUSICXXX", and ends as "MUSICX", the digits and ".NDX".
    names[i].replace(width - 2, 2, kCatalogIndexes[i].digits);
    names[i] += ".NDX";
  }
  return names;
}

void OpenSettingsFile(Files& files) {
  files.OpenRecord(kSharedHandle, kSettingsFileName, settings::kRecordLength);
}

void OpenControlFile(Files& files, const CatalogNames& names) {
  files.OpenRecord(kSharedHandle, names.controlFileName, control::kRecordLength);
}

void OpenCatalogFile(Files& files, const CatalogNames& names) {
  files.OpenRecord(kCatalogHandle, names.catalogFileName, catalog::kRecordLength);
}

void OpenAdvancedFile(Files& files, const CatalogNames& names) {
  files.OpenRecord(kAdvancedHandle, names.advancedFileName, advanced::kRecordLength);
}

void OpenProfessionalFile(Files& files, const CatalogNames& names) {
  files.OpenRecord(kSharedHandle, names.professionalFileName, professional::kRecordLength);
}

void OpenDataFiles(Files& files, const CatalogNames& names, int levelCode) {
  OpenCatalogFile(files, names);
  if (AdvancedLevel(levelCode)) OpenAdvancedFile(files, names);
  if (ProfessionalLevel(levelCode)) OpenProfessionalFile(files, names);
}

FlagsRecord ClearLaunchMarker(Files& files) {
  OpenSettingsFile(files);
  auto rec = files.Get(kSharedHandle, settings::kFlagsRecord);
  const FlagsRecord read = FlagsRecord::Decode(rec);
  // The change goes into a copy, so the caller still gets the launch marker as it stood before the
  // clearing.
  FlagsRecord flags = read;
  flags.launchMarker = 0;
  flags.EncodeInto(rec);
  files.Put(kSharedHandle, settings::kFlagsRecord);
  return read;
}

void StoreLevelCode(Files& files, const CatalogNames& names, int levelCode) {
  OpenControlFile(files, names);
  auto rec = files.Get(kSharedHandle, control::kCountsRecord);
  CountsRecord counts = CountsRecord::Decode(rec);
  counts.levelCode = levelCode;
  counts.EncodeInto(rec);
  files.Put(kSharedHandle, control::kCountsRecord);
}

void CreateCatalog(Files& files, const CatalogNames& names, int levelCode, bool withSettings) {
  if (withSettings) ClearLaunchMarker(files);
  OpenControlFile(files, names);
  // The control file was opened just above even when no code is stored here, so it is there at
  // every level.
  if (levelCode != level::kCollectorCode && levelCode != 0) StoreLevelCode(files, names, levelCode);
  OpenDataFiles(files, names, levelCode);
  files.CloseAll();
}

}  // namespace vellora::storage
