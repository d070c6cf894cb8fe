// The label functions of the command line.
#include "utility/cli/label_commands.h"

#include <iostream>

#include "platform/cp437.h"
#include "storage/index_rebuild.h"
#include "toolbox/labels.h"
#include "utility/cli/catalog_command.h"

namespace vellora::toolbox {

namespace {

// Sets and lists a catalog's field labels from the command line. TakeLabelValue turns a NAME=TEXT
// value into a label index and an optional text and appends the pair to LabelCommands::set;
// RunLabelCommands later writes the pairs in that order and lists the labels last, so the listing
// shows what was just written. The index links both steps: it is a position in the list of
// standard labels as well as in the list read from the catalog.
void ListLabels(const FieldLabelList& list) {
  std::cout << "FIELD                         PAGE WIDTH  STANDARD         LABEL\n";
  for (int i = 0; i < storage::labels::kCount; ++i) {
    const FieldLabel& d = list[static_cast<size_t>(i)];
    std::string line = d.name;
    line.resize(30, ' ');
    line += std::to_string(d.page) + "    ";
    std::string width = std::to_string(d.width);
    // The count is unsigned, so a width may have at most five digits; 30 gets three blanks before
    // it.
    line += std::string(5 - width.size(), ' ') + width + "  ";
    std::string standard = d.standard;
    standard.resize(17, ' ');
    line += standard;
    line += d.custom ? "\"" + Cp437ToUtf8(EditableText(i, *d.custom)) + "\"" : "(standard)";
    std::cout << line << "\n";
  }
}

}  // namespace

bool TakeLabelValue(const std::string& value, LabelCommands& c, std::string& error) {
  // Only the first '=' separates, so the text may hold more of them: TITLE=A=B gives the name
  // TITLE and the text A=B.
  size_t eq = value.find('=');
  if (eq == std::string::npos) {
    error = "--label wants NAME=TEXT, not \"" + value + "\"";
    return false;
  }
  int index = FindLabel(std::string_view(value).substr(0, eq));
  if (index < 0) {
    error = "no field label is called \"" + value.substr(0, eq) + "\" (see --labels)";
    return false;
  }
  std::optional<std::string> text;
  // With nothing after the '=', `text` stays without a value, which asks for the standard label.
  if (eq + 1 < value.size()) {
    std::string cp437;
    if (!LabelFromUtf8(std::string_view(value).substr(eq + 1), cp437, error)) return false;
    text = cp437;
  }
  c.set.emplace_back(index, text);
  return true;
}

int RunLabelCommands(const LabelCommands& c, const PathResolver& paths) {
  // A catalog without its data file gets nothing written, not even a
  // settings file; labels are written only while no other program has the
  // catalog, and listed without the lock.
  const CatalogAccess access{.needsDataFile = true, .lock = !c.set.empty()};
  return RunOnCatalog(paths, access, [&](const Catalog& cat) {
    Files files(paths);
    const FieldLabelList& about = StandardLabels();
    for (const auto& [index, text] : c.set) {
      const FieldLabel& d = about[static_cast<size_t>(index)];
      // Measured in code page 437, one byte a character, so the cut for the message cannot split a
      // character as it could in UTF-8.
      if (text && text->size() > static_cast<size_t>(d.width))
        Message("the " + d.name + " label keeps " + std::to_string(d.width) + " characters: \"" +
                Cp437ToUtf8(text->substr(0, size_t(d.width))) + "\"");
      WriteLabel(files, cat.names(), index, text);
    }
    if (c.list) ListLabels(ReadLabels(files, cat.names()));
    return 0;
  });
}

}  // namespace vellora::toolbox
