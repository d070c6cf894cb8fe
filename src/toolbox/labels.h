// The catalog's own field labels: the eleven labels of the control file that
// the form shows in place of the standard ones, read, set and put back to
// the standard label, for the labels screen and the command line.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "storage/catalog_files.h"
#include "storage/records.h"

namespace vellora::toolbox {

struct FieldLabel {
  std::string name;      // on the command line: "note", "highest-chart", ...
  std::string standard;  // the label the form shows when none is set
  int width = 0;         // characters a custom label keeps
  int page = 1;          // the form page that shows it
  // The custom label as the form shows it, or nothing for the standard one.
  std::optional<std::string> custom;
};
using FieldLabelList = std::array<FieldLabel, storage::labels::kCount>;

// The eleven labels with their names, standard texts, widths and pages, as
// a catalog without custom labels has them.
const FieldLabelList& StandardLabels();
// The labels of a catalog, in the order of the control file (note, the nine
// page-2 labels, location). Opens the control file on handle 3.
FieldLabelList ReadLabels(Files& files, const storage::CatalogNames& names);
// Writes label `index`: a custom text (cut to its width) or, for nothing,
// the standard label. Only the bytes of that label change.
void WriteLabel(Files& files, const storage::CatalogNames& names, int index,
                const std::optional<std::string>& text);
// A custom label as one edits it: without the blank the form adds to the
// manufacturer's catalog number label and without trailing blanks, except
// that a label of blanks alone stays as it is.
std::string EditableText(int index, const std::string& custom);

// The label a command-line name stands for: the field's name or its
// standard label, in any case, with only letters and digits counting
// ("year-end-chart", "YEAR END CHART", "mfgr. catalog #") or the start of
// just one of them ("mfgr", "year"); -1 for none.
int FindLabel(std::string_view name);
// Text given in UTF-8 as a label in code page 437, through the rules of the
// keyboard (an accented letter the code page lacks becomes its plain
// letter). False, saying why, for a character the code page lacks, a
// control character, or bytes that are not UTF-8.
bool LabelFromUtf8(std::string_view utf8, std::string& out, std::string& error);

}  // namespace vellora::toolbox
