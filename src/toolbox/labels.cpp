// The catalog's own field labels.
#include "toolbox/labels.h"

#include <sys/stat.h>

#include <cctype>
#include <iostream>
#include <stdexcept>

#include "platform/cp437.h"
#include "platform/error.h"
#include "platform/key_decode.h"
#include "session/fields.h"
#include "session/shell_state.h"
#include "storage/catalog_lock.h"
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

const FieldLabelList& Descriptions() {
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

}  // namespace

FieldLabelList ReadLabels(Files& files, const storage::CatalogNames& names) {
  storage::OpenControlFile(files, names);
  FieldLabelList out = Descriptions();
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
  const FieldLabelList& list = Descriptions();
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

const char* const kLabelUsage =
    "  --label NAME=TEXT      set a field label, cut to its width (NAME= gives the\n"
    "                         standard one); NAME is a field as --labels lists it\n"
    "                         or its standard label; the option may be repeated\n"
    "  --labels               list the field labels with their widths\n";

int TakeLabelOption(const std::vector<std::string>& rest, size_t& i, LabelCommands& c,
                    std::string& error) {
  const std::string& a = rest[i];
  if (a == "--labels") {
    c.list = true;
    return 1;
  }
  if (a != "--label" && a.rfind("--label=", 0) != 0) return 0;
  std::string value;
  if (a == "--label") {
    if (i + 1 >= rest.size()) {
      error = "--label wants NAME=TEXT";
      return -1;
    }
    value = rest[++i];
  } else {
    value = a.substr(8);
  }
  size_t eq = value.find('=');
  if (eq == std::string::npos) {
    error = "--label wants NAME=TEXT, not \"" + value + "\"";
    return -1;
  }
  int index = FindLabel(std::string_view(value).substr(0, eq));
  if (index < 0) {
    error = "no field label is called \"" + value.substr(0, eq) + "\" (see --labels)";
    return -1;
  }
  std::optional<std::string> text;
  if (eq + 1 < value.size()) {
    std::string cp437;
    if (!LabelFromUtf8(std::string_view(value).substr(eq + 1), cp437, error)) return -1;
    text = cp437;
  }
  c.set.emplace_back(index, text);
  return 1;
}

namespace {

void ListLabels(const FieldLabelList& list) {
  std::cout << "FIELD                         PAGE WIDTH  STANDARD         LABEL\n";
  for (int i = 0; i < lbl::kCount; ++i) {
    const FieldLabel& d = list[static_cast<size_t>(i)];
    std::string line = d.name;
    line.resize(30, ' ');
    line += std::to_string(d.page) + "    ";
    std::string width = std::to_string(d.width);
    line += std::string(5 - width.size(), ' ') + width + "  ";
    std::string standard = d.standard;
    standard.resize(17, ' ');
    line += standard;
    line += d.custom ? "\"" + Cp437ToUtf8(EditableText(i, *d.custom)) + "\"" : "(standard)";
    std::cout << line << "\n";
  }
}

}  // namespace

int RunLabelCommands(const LabelCommands& c, const PathResolver& paths) {
  const char* const self = "utility";
  try {
    // A catalog without its data file gets nothing written, not even a
    // settings file: without one the catalog is the default.
    auto exists = [&](const std::string& name) {
      struct stat st;
      return ::stat(paths.Resolve(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    Files files(paths);
    storage::CatalogNames names =
        exists(std::string(storage::kSettingsFileName))
            ? storage::ReadCatalogSettings(files).names
            : storage::DeriveFileNames(std::string(storage::kDefaultCatalogFileName));
    if (!exists(names.catalogFileName)) {
      std::cerr << self << ": the catalog " << names.catalogName << " does not exist (no "
                << names.catalogFileName << "); nothing was written\n";
      return 1;
    }
    // Labels are written only while no other program has the catalog.
    storage::CatalogLock lock;
    if (!c.set.empty() && !lock.Acquire(paths, names)) {
      std::cerr << self << ": the catalog " << names.catalogName
                << " is in use by another program\n";
      return 1;
    }
    const FieldLabelList& about = Descriptions();
    for (const auto& [index, text] : c.set) {
      const FieldLabel& d = about[static_cast<size_t>(index)];
      if (text && text->size() > static_cast<size_t>(d.width))
        std::cerr << self << ": the " << d.name << " label keeps " << d.width << " characters: \""
                  << Cp437ToUtf8(text->substr(0, size_t(d.width))) << "\"\n";
      WriteLabel(files, names, index, text);
    }
    if (c.list) ListLabels(ReadLabels(files, names));
  } catch (const PlatformError& e) {
    std::cerr << self << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace vellora::toolbox
