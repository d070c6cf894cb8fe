// The catalog's own field labels.
#include "toolbox/labels.h"

#include <cctype>
#include <stdexcept>

#include "platform/cp437.h"
#include "platform/error.h"
#include "platform/key_decode.h"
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
  throw std::logic_error("a label without a field");
}

// "manufacturer's catalog number" -> "manufacturers-catalog-number".
std::string CommandName(std::string_view fieldName) {
  std::string out;
  for (char ch : fieldName) {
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
  for (size_t i = 0; i < out.size(); ++i) out[i].custom = custom[i];
  return out;
}

void WriteLabel(Files& files, const storage::CatalogNames& names, int index,
                const std::optional<std::string>& text) {
  storage::OpenControlFile(files, names);
  const int record = lbl::RecordOf(index);
  lbl::EncodeInto(index, text, files.Get(storage::kSharedHandle, static_cast<uint32_t>(record)));
  files.Put(storage::kSharedHandle, static_cast<uint32_t>(record));
}

std::string EditableText(int index, const std::string& custom) {
  std::string text = custom.substr(0, static_cast<size_t>(lbl::Width(index)));
  std::string trimmed = storage::TrimRight(text);
  return trimmed.empty() ? text : trimmed;
}

int FindLabel(std::string_view name) {
  const std::string wanted = LettersAndDigits(name);
  if (wanted.empty()) return -1;
  const FieldLabelList& list = StandardLabels();
  int prefixOf = -1, prefixes = 0;
  for (int i = 0; i < lbl::kCount; ++i) {
    const FieldLabel& d = list[static_cast<size_t>(i)];
    bool prefix = false;
    for (const std::string& known : {LettersAndDigits(d.name), LettersAndDigits(d.standard)}) {
      if (wanted == known) return i;
      prefix = prefix || known.rfind(wanted, 0) == 0;
    }
    if (prefix) {
      prefixOf = i;
      ++prefixes;
    }
  }
  return prefixes == 1 ? prefixOf : -1;
}

bool LabelFromUtf8(std::string_view utf8, std::string& out, std::string& error) {
  Utf8Decoder decoder;
  std::u32string chars;
  for (char byte : utf8)
    if (std::optional<char32_t> ch = decoder.Feed(static_cast<uint8_t>(byte))) chars += *ch;
  std::string again;
  for (char32_t ch : chars) AppendUtf8(again, ch);
  if (decoder.pending() || again != utf8) {
    error = "the label is not UTF-8 text";
    return false;
  }
  out.clear();
  for (char32_t ch : chars) {
    std::optional<RawKey> key = KeyForTypedChar(ch);
    if (!key || key->kind != RawKey::Kind::Char || key->value < 32) {
      std::string shown;
      if (ch >= 32) AppendUtf8(shown, ch);
      error = ch < 32 || ch == 127 ? "a label cannot hold a control character"
                                   : "code page 437 has no \"" + shown + "\" for a label";
      return false;
    }
    out += static_cast<char>(key->value);
  }
  return true;
}

}  // namespace vellora::toolbox
