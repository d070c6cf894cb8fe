// The catalogs of the catalog directory, catalogs named on the command line,
// and which of them is the collector's want list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace vellora::toolbox {

// The data files of the catalogs in the catalog directory: every regular
// file NAME.DAT there, in any case, whose NAME the catalog-name prompt could
// have given for its length (1 to 8 characters, no blank or "."), in upper
// case ("JAZZ.DAT") and sorted. The companions of each follow from its name.
std::vector<std::string> CatalogsInDirectory(const PathResolver& paths);

// The data file of a catalog named as the catalog-name prompt takes it, in
// any case, with or without its ".DAT": "jazz" and "JAZZ.DAT" give
// "JAZZ.DAT", "a:jazz" gives "A:JAZZ.DAT". Nothing for a name that is empty,
// too long, or holds a blank, a "/", a control code or another ".".
std::optional<std::string> CatalogFileNameOf(std::string_view typed);

// The catalog name of a data file name: "JAZZ" for "JAZZ.DAT".
std::string CatalogNameOf(const std::string& catalogFileName);

// Whether two data file names name the same catalog (case is ignored).
bool SameCatalog(std::string_view a, std::string_view b);

// The want list: the catalog named WANTS unless the collector chose another,
// a choice kept in a file of one line (the data file's name) beside the
// settings file and named after it (QUIRAN.WNT).
std::string WantListChoiceFileName();
inline constexpr std::string_view kDefaultWantList = "WANTS.DAT";

// The data file of the want list: the stored choice, or WANTS.DAT when none
// is stored or the file does not hold a catalog's name.
std::string WantListFileName(const PathResolver& paths);
// Stores the choice: the file is written whole beside the old one and
// renamed over it, synced. Raises CatalogProblem when it cannot be written.
void ChooseWantList(const PathResolver& paths, const std::string& catalogFileName);

}  // namespace vellora::toolbox
