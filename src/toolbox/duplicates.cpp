// Finding entries that hold the same record twice.
#include "toolbox/duplicates.h"

#include <algorithm>
#include <unordered_map>

#include "platform/cp437.h"
#include "platform/error.h"
#include "storage/layout.h"

namespace vellora::toolbox {

namespace cat = storage::catalog;

namespace {

char Upper(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }

// Letters and digits of a text, letters in upper case; codes from 128 on
// (the accented letters among them) are kept as they are.
void AppendFolded(std::string& out, std::string_view t) {
  for (char ch : t)
    if (char folded = FoldedByte(static_cast<unsigned char>(ch))) out += folded;
}

using GroupMap = std::unordered_map<std::string, std::vector<uint32_t>>;

std::vector<DuplicateGroup> GroupsOf(GroupMap& map) {
  std::vector<DuplicateGroup> out;
  for (auto& [key, entries] : map)
    if (entries.size() > 1) out.push_back({std::move(entries)});
  std::sort(out.begin(), out.end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
    return a.entries.front() < b.entries.front();
  });
  return out;
}

std::string EntryList(const DuplicateGroup& g) {
  std::string s;
  for (uint32_t n : g.entries) s += (s.empty() ? "" : ", ") + std::to_string(n);
  return s;
}

}  // namespace

char FoldedByte(unsigned char u) {
  const char ch = static_cast<char>(u);
  if ((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || u >= 128) return ch;
  if (ch >= 'a' && ch <= 'z') return Upper(ch);
  return 0;
}

std::string NumberKey(std::string_view t) {
  size_t a = t.find_first_not_of(std::string_view(" \0", 2));
  if (a == std::string_view::npos) return {};
  size_t b = t.find_last_not_of(std::string_view(" \0", 2));
  std::string out;
  for (char ch : t.substr(a, b - a + 1)) out += Upper(ch);
  return out;
}

std::string TitleArtistKey(std::string_view title, std::string_view artist) {
  std::string out;
  AppendFolded(out, title);
  if (out.empty()) return out;
  out += '\x01';  // keeps "AB"+"C" apart from "A"+"BC"
  AppendFolded(out, artist);
  return out;
}

DuplicatesReport FindDuplicates(const Catalog& c, const Progress& progress) {
  DuplicatesReport r;
  GroupMap numbers, titles;
  EntryReader reader(c);
  EntryRecords e;
  while (reader.Next(e)) {
    if (progress && e.number % 4096 == 0) progress(e.number, reader.total());
    if (e.status != storage::status::kInUse) continue;
    ++r.inUse;
    std::string number = NumberKey(storage::TextView(e.catalog, cat::kCatalogNumber));
    if (!number.empty()) numbers[number].push_back(e.number);
    std::string key = TitleArtistKey(storage::TextView(e.catalog, cat::kTitle),
                                     storage::TextView(e.catalog, cat::kArtist));
    if (!key.empty()) titles[key].push_back(e.number);
  }
  if (progress) progress(reader.total(), reader.total());
  r.sameNumber = GroupsOf(numbers);
  r.sameTitleArtist = GroupsOf(titles);
  return r;
}

std::vector<std::string> DuplicatesLines(const Catalog& c, const DuplicatesReport& r) {
  std::vector<std::string> lines;
  lines.push_back("DUPLICATES IN " + c.names().catalogFileName + " (" + c.levelName + "), " +
                  std::to_string(r.inUse) + " ENTRIES IN USE");
  EntryReader reader(c);
  auto section = [&](const std::vector<DuplicateGroup>& groups, const std::string& title,
                     bool byNumber) {
    size_t entries = 0;
    for (const DuplicateGroup& g : groups) entries += g.entries.size();
    lines.push_back("");
    lines.push_back(title + ": " + std::to_string(groups.size()) +
                    (groups.size() == 1 ? " GROUP, " : " GROUPS, ") + std::to_string(entries) +
                    " ENTRIES");
    for (const DuplicateGroup& g : groups) {
      EntryRecords first = reader.At(g.entries.front());
      lines.push_back("");
      if (byNumber)
        lines.push_back("CATALOG NUMBER " +
                        std::string(StoredText(first.catalog, cat::kCatalogNumber)) + ": ENTRIES " +
                        EntryList(g));
      else
        lines.push_back("\"" + std::string(StoredText(first.catalog, cat::kTitle)) + "\" BY \"" +
                        std::string(StoredText(first.catalog, cat::kArtist)) + "\": ENTRIES " +
                        EntryList(g));
      for (uint32_t n : g.entries) {
        EntryRecords e = reader.At(n);
        lines.push_back("  ENTRY " + std::to_string(n));
        for (const FieldDef* f : c.Fields()) {
          std::string_view text = StoredText(e.Of(f->file), f->record);
          if (!text.empty()) lines.push_back("    " + c.LabelOf(*f) + ": " + std::string(text));
        }
      }
    }
  };
  section(r.sameNumber, "SAME CATALOG NUMBER", true);
  section(r.sameTitleArtist, "SAME TITLE AND ARTIST", false);
  return lines;
}

std::string DefaultDuplicatesName(const Catalog& c) {
  return storage::UpperName(c.names().catalogName) + "-DUPLICATES.DOC";
}

}  // namespace vellora::toolbox
