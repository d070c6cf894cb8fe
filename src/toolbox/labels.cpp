// The catalog's own field labels.
#include "toolbox/labels.h"

#include <cctype>
#include <stdexcept>

#include "platform/cp437.h"
#include "platform/error.h"
#include "platform/key_decode.h"
#include "platform/transliterate.h"
#include "session/fields.h"
#include "session/shell_state.h"
#include "storage/codec.h"
#include "storage/index_rebuild.h"
#include "storage/layout.h"

namespace vellora::toolbox {

namespace lbl = storage::labels;

namespace {

// The form field that shows label i.
const FieldDef& FieldOf(int i) {
  for (const FieldDef& f : AllFields())
    if (f.labelIndex == i) return f;
  // StandardLabels asks for every index from 0 to kCount - 1, so a label index that no form field
  // carries ends up here the first time the list is built.
  throw std::logic_error("a label without a field");
}

// "manufacturer's catalog number" -> "manufacturers-catalog-number".
std::string CommandName(std::string_view fieldName) {
  std::string out;
  for (char ch : fieldName) {
    // Blanks and hyphens both become a hyphen and other punctuation vanishes, so "mfgr. catalog #"
    // would give "mfgr-catalog-".
    if (ch == ' ' || ch == '-')
      out += '-';
    else if (std::isalnum(static_cast<unsigned char>(ch)))
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return out;
}

std::string LettersAndDigits(std::string_view s) {
  std::string out;
  for (char ch : s)
    if (std::isalnum(static_cast<unsigned char>(ch)))
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

}  // namespace

const FieldLabelList& StandardLabels() {
  // Built on the first call and shared from then on. If FieldOf throws, the list stays unbuilt and
  // the next call tries again.
  static const FieldLabelList list = [] {
    FieldLabelList l;
    for (int i = 0; i < lbl::kCount; ++i) {
      const FieldDef& f = FieldOf(i);
      FieldLabel& d = l[static_cast<size_t>(i)];
      d.name = CommandName(f.name);
      d.standard = DefaultFieldLabels()[static_cast<size_t>(i)];
      d.width = lbl::Width(i);
      d.page = f.page;
    }
    return l;
  }();
  return list;
}

FieldLabelList ReadLabels(Files& files, const storage::CatalogNames& names) {
  storage::OpenControlFile(files, names);
  FieldLabelList out = StandardLabels();
  auto custom = storage::ReadCustomLabels(files);
  // The custom texts go into a copy, so the shared standard list never carries one catalog's
  // labels.
  for (size_t i = 0; i < out.size(); ++i) out[i].custom = custom[i];
  return out;
}

void WriteLabel(Files& files, const storage::CatalogNames& names, int index,
                const std::optional<std::string>& text) {
  storage::OpenControlFile(files, names);
  const int record = lbl::RecordOf(index);
  // The record is fetched, changed in place and put back whole, which keeps its other bytes. The
  // index is not checked here, so callers must pass 0 to kCount - 1.
  lbl::EncodeInto(index, text, files.Get(storage::kSharedHandle, static_cast<uint32_t>(record)));
  files.Put(storage::kSharedHandle, static_cast<uint32_t>(record));
}

std::string EditableText(int index, const std::string& custom) {
  // The cut comes before the trim: at a width of 4, "AB" with three blanks gives "AB", while five
  // blanks give four.
  std::string text = custom.substr(0, static_cast<size_t>(lbl::Width(index)));
  std::string trimmed = storage::TrimRight(text);
  return trimmed.empty() ? text : trimmed;
}

int FindLabel(std::string_view name) {
  const std::string wanted = LettersAndDigits(name);
  // An empty text is the start of every label, so a name without letters or digits is turned away
  // first.
  if (wanted.empty()) return -1;
  const FieldLabelList& list = StandardLabels();
  int prefixOf = -1, prefixes = 0;
  for (int i = 0; i < lbl::kCount; ++i) {
    const FieldLabel& d = list[static_cast<size_t>(i)];
    bool prefix = false;
    for (const std::string& known : {LettersAndDigits(d.name), LettersAndDigits(d.standard)}) {
      // A full match wins at once, even when earlier labels have already counted as prefixes.
      if (wanted == known) return i;
      prefix = prefix || known.rfind(wanted, 0) == 0;
    }
    // Counted once per label, though both its name and its standard text may start with the wanted
    // letters; otherwise such a label would look ambiguous.
    if (prefix) {
      prefixOf = i;
      ++prefixes;
    }
  }
  return prefixes == 1 ? prefixOf : -1;
}

bool LabelFromUtf8(std::string_view utf8, std::string& out, std::string& error) {
  std::u32string chars;
  if (!DecodeUtf8(utf8, chars)) {
    error = "the label is not UTF-8 text";
    return false;
  }
  // Tested on whole code points before the conversion: C0, DEL and C1 are refused, and 0xA0 is the
  // first allowed above them.
  for (char32_t ch : chars)
    if (ch < 32 || ch == 127 || (ch >= 0x80 && ch < 0xA0)) {
      error = "a label cannot hold a control character";
      return false;
    }
  // The label takes what typing it would give.
  Cp437Text text;
  ToCp437(chars, text);
  if (text.refused) {
    std::string shown;
    AppendUtf8(shown, *text.refused);
    error = "code page 437 has no \"" + shown + "\" for a label";
    return false;
  }
  // Set only on success, so a refused text leaves the caller's label as it was. The length is not
  // checked here.
  out = text.text;
  return true;
}

}  // namespace vellora::toolbox
