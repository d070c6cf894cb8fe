// CSV import into the current catalog.
#include "toolbox/import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

#include "platform/cp437.h"
#include "platform/error.h"
#include "platform/key_decode.h"
#include "storage/catalog_files.h"
#include "storage/codec.h"
#include "storage/entry_writer.h"
#include "storage/index_rebuild.h"
#include "storage/index_table.h"
#include "storage/ndx.h"
#include "storage/records.h"
#include "toolbox/csv_reader.h"
#include "toolbox/export.h"

namespace vellora::toolbox {

namespace lay = storage;
namespace st = storage::status;

namespace {

// What a column feeds.
enum class Take { Skip, Field, Entry, Status };
// How a column's text is shaped before it is stored.
enum class Shape { AsIs, DropDisambiguation, FirstOfList, Year };

struct Column {
  std::string header;  // as the file has it
  Take take = Take::Skip;
  const FieldDef* field = nullptr;
  Shape shape = Shape::AsIs;
};

// The Discogs collection export's columns; slot 0 for those the catalog
// has no field for at any level.
struct DiscogsColumn {
  std::string_view header;
  int slot;
  Shape shape;
};
constexpr DiscogsColumn kDiscogsColumns[] = {
    {"Catalog#", slot::kCatalogNumber, Shape::AsIs},
    {"Artist", slot::kArtist, Shape::DropDisambiguation},
    {"Title", slot::kTitle, Shape::AsIs},
    {"Label", slot::kLabel, Shape::FirstOfList},
    {"Format", slot::kType, Shape::AsIs},
    {"Released", slot::kYearReleased, Shape::Year},
    {"Collection Notes", slot::kNote, Shape::AsIs},
    {"Rating", 0, Shape::AsIs},
    {"release_id", 0, Shape::AsIs},
    {"CollectionFolder", 0, Shape::AsIs},
    {"Date Added", 0, Shape::AsIs},
    {"Collection Media Condition", 0, Shape::AsIs},
    {"Collection Sleeve Condition", 0, Shape::AsIs},
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A text from the file for a message: control codes as "?", cut short.
std::string Shown(std::string_view s) {
  std::string out(s.substr(0, 40));
  for (char& ch : out)
    if (static_cast<uint8_t>(ch) < 32 || ch == 127) ch = '?';
  return s.size() > 40 ? out + "..." : out;
}

// "Prince (2)" is Discogs' second artist of the name: the number goes.
std::string_view DropDisambiguation(std::string_view s) {
  if (s.size() < 4 || s.back() != ')') return s;
  size_t open = s.rfind(" (");
  if (open == std::string_view::npos || open + 3 > s.size() - 1) return s;
  for (size_t i = open + 2; i + 1 < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return s;
  return s.substr(0, open);
}

std::string_view Shaped(std::string_view s, Shape shape) {
  switch (shape) {
    case Shape::AsIs: return s;
    case Shape::DropDisambiguation: return DropDisambiguation(s);
    case Shape::FirstOfList: return Trim(s.substr(0, s.find(',')));
    case Shape::Year: {
      // A release date ("1975-03-01") gives its year.
      bool year = s.size() > 4 && s[4] == '-';
      for (size_t i = 0; year && i < 4; ++i) year = s[i] >= '0' && s[i] <= '9';
      return year ? s.substr(0, 4) : s;
    }
  }
  return s;
}

// One code point of strict UTF-8 at `at`, which moves past it; nothing for
// malformed bytes.
std::optional<char32_t> NextCodePoint(std::string_view s, size_t& at) {
  const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t lead = b(at);
  if (lead < 0x80) return ++at, char32_t(lead);
  int need;
  char32_t v, min;
  if (lead >= 0xC2 && lead <= 0xDF)
    need = 1, v = lead & 0x1F, min = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF)
    need = 2, v = lead & 0x0F, min = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4)
    need = 3, v = lead & 0x07, min = 0x10000;
  else
    return std::nullopt;
  for (int i = 1; i <= need; ++i) {
    if (at + i >= s.size() || (b(at + i) & 0xC0) != 0x80) return std::nullopt;
    v = (v << 6) | (b(at + i) & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  at += need + 1;
  return v;
}

std::string CodePointName(char32_t ch) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(ch));
  return text;
}

// The export writes stored codes 1-31 (but line breaks) and 127 as their
// glyphs (a smiley for 1); the import reads those glyphs back as the codes.
std::optional<uint8_t> ControlGlyphCode(char32_t ch) {
  static const std::unordered_map<char32_t, uint8_t> codes = [] {
    std::unordered_map<char32_t, uint8_t> m;
    for (int code = 1; code < 32; ++code)
      if (code != '\n' && code != '\r') m.emplace(Cp437ToUnicode(uint8_t(code)), uint8_t(code));
    m.emplace(Cp437ToUnicode(127), uint8_t(127));
    return m;
  }();
  auto it = codes.find(ch);
  if (it == codes.end()) return std::nullopt;
  return it->second;
}

// UTF-8 text to code page 437 as the form takes typed characters: the
// character's code, else its plain letter, and marks the form passes over
// are left out; a tab is a blank, and line breaks are kept (the export
// writes stored codes 10 and 13 as they are).
// Returns an error for a character that has no form.
std::string ToCp437(std::string_view utf8, std::string& out, uint64_t& baseLetters) {
  out.clear();
  for (size_t at = 0; at < utf8.size();) {
    // The common case: a run of printable ASCII, taken whole.
    size_t plain = at;
    while (plain < utf8.size() && static_cast<uint8_t>(utf8[plain]) >= 32 &&
           static_cast<uint8_t>(utf8[plain]) < 127)
      ++plain;
    if (plain > at) {
      out.append(utf8.substr(at, plain - at));
      at = plain;
      continue;
    }
    std::optional<char32_t> ch = NextCodePoint(utf8, at);
    if (!ch) return "NOT UTF-8 TEXT";
    if (*ch == '\t') {
      out += ' ';
    } else if (*ch == '\n' || *ch == '\r') {
      out += static_cast<char>(*ch);
    } else if (*ch < 32 || *ch == 127) {
      return "A CONTROL CHARACTER (" + CodePointName(*ch) + ")";
    } else if (std::optional<uint8_t> code = UnicodeToCp437(*ch)) {
      out += static_cast<char>(*code);
    } else if (std::optional<uint8_t> glyph = ControlGlyphCode(*ch)) {
      out += static_cast<char>(*glyph);
    } else if (char base = BaseLetter(*ch)) {
      out += base;
      ++baseLetters;
    } else if (!RefusedWhenTyped(*ch)) {
      // Passed over, as the form passes over a combining mark typed after
      // its letter.
    } else {
      return "CHARACTER " + CodePointName(*ch) + " HAS NO CODE PAGE 437 FORM";
    }
  }
  return {};
}

// A whole entry number a single holds exactly, or nothing.
std::optional<uint32_t> EntryNumberOf(std::string_view s) {
  s = Trim(s);
  if (s.empty() || s.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(ch - '0');
  }
  if (v < 1 || v > (1u << 24)) return std::nullopt;
  return v;
}

// The last record whose status marks it occupied (1-12, as a new entry
// steps over them), or 0.
uint32_t LastOccupied(const Catalog& c) {
  EntryReader reader(c);
  for (uint64_t n = reader.total(); n >= 1; --n) {
    int s = reader.At(static_cast<uint32_t>(n)).status;
    if (s >= 1 && s <= 12) return static_cast<uint32_t>(n);
  }
  return 0;
}

class Importer {
 public:
  Importer(const Catalog& c, ImportReport& r) : c_(c), r_(r) {}

  // Matches the header row to fields; raises CatalogProblem when nothing
  // can be imported from it.
  void ReadHeader(const CsvRow& row) {
    if (!row.error.empty())
      throw CatalogProblem("LINE " + std::to_string(row.line) + ": THE HEADER " +
                           lay::UpperName(row.error));
    std::vector<const FieldDef*> seen;
    bool named = false;
    for (size_t i = 0; i < row.size; ++i) {
      Column col;
      col.header = std::string(Trim(row.fields[i]));
      const FieldDef* f = nullptr;
      bool known = false;
      for (const DiscogsColumn& d : kDiscogsColumns)
        if (d.header == col.header) {
          known = true;
          col.shape = d.shape;
          f = d.slot ? FieldForSlot(d.slot) : nullptr;
        }
      const std::string lower = Lower(col.header);
      if (!known && (lower == "entry" || lower == "status")) {
        col.take = lower == "entry" ? Take::Entry : Take::Status;
        for (const Column& before : columns_)
          if (before.take == col.take)
            throw CatalogProblem("TWO COLUMNS OF THE HEADER GIVE THE " + lay::UpperName(lower));
        if (col.take == Take::Entry) r_.numbersGiven = true;
      } else if (!known) {
        for (const FieldDef& def : AllFields())
          if (HeaderName(def) == lower) f = &def, known = true;
      }
      if (f) {
        bool atLevel = f->file == RecordFile::Catalog ||
                       (f->file == RecordFile::Advanced && c_.advanced()) ||
                       (f->file == RecordFile::Professional && c_.professional());
        if (!atLevel) {
          r_.skippedColumns.push_back(Shown(col.header) + ": NO " + lay::UpperName(f->name) +
                                      " FIELD AT LEVEL " + c_.levelName);
        } else {
          for (const FieldDef* s : seen)
            if (s == f)
              throw CatalogProblem("TWO COLUMNS OF THE HEADER FILL THE " + lay::UpperName(f->name) +
                                   " FIELD");
          seen.push_back(f);
          col.take = Take::Field;
          col.field = f;
          if (f->slot == slot::kTitle || f->slot == slot::kCatalogNumber) named = true;
        }
      } else if (col.take == Take::Skip) {
        r_.skippedColumns.push_back(Shown(col.header) +
                                    (known ? ": NO FIELD FOR IT" : ": NO FIELD OF THIS NAME"));
      }
      columns_.push_back(std::move(col));
    }
    if (!named) throw CatalogProblem("THE HEADER HAS NO TITLE OR CATALOG NUMBER COLUMN");
  }

  // Checks and converts one row; false when it is refused. Messages are
  // recorded only when `report` is set (the check pass).
  bool Prepare(const CsvRow& row, lay::EntryTexts& texts, std::optional<uint32_t>& entry,
               int& status, bool report) {
    auto refuse = [&](const std::string& why) {
      if (report) Note(row.line, why);
      return false;
    };
    if (!row.error.empty()) return refuse(lay::UpperName(row.error));
    if (row.size != columns_.size())
      return refuse(std::to_string(row.size) + " FIELDS WHERE THE HEADER HAS " +
                    std::to_string(columns_.size()));
    texts.Clear();
    entry.reset();
    status = st::kInUse;
    bool named = false;
    for (size_t i = 0; i < columns_.size(); ++i) {
      const Column& col = columns_[i];
      const std::string& value = row.fields[i];
      switch (col.take) {
        case Take::Skip: break;
        case Take::Entry:
          if (Trim(value).empty()) break;
          entry = EntryNumberOf(value);
          if (!entry)
            return refuse("ENTRY NUMBER " + Shown(value) +
                          " IS NOT A WHOLE NUMBER FROM 1 TO 16777216");
          break;
        case Take::Status:
          if (value == kCsvDeleted)
            status = st::kDeleted;
          else if (!value.empty() && value != kCsvInUse)
            return refuse("STATUS " + Shown(value) + " IS NEITHER \"in use\" NOR \"deleted\"");
          break;
        case Take::Field: {
          uint64_t base = 0;
          std::string why = ToCp437(Shaped(value, col.shape), text_, base);
          if (!why.empty()) return refuse(Shown(col.header) + ": " + why);
          const size_t width = static_cast<size_t>(col.field->width);
          if (text_.size() > width) {
            if (report) {
              ++r_.cut;
              Note(row.line,
                   Shown(col.header) + " CUT TO " + std::to_string(width) + " CHARACTERS");
            }
            text_.resize(width);
          }
          if (report) r_.baseLetters += base;
          if ((col.field->slot == slot::kTitle || col.field->slot == slot::kCatalogNumber) &&
              text_.find_first_not_of(' ') != std::string::npos)
            named = true;
          texts.Set(col.field->file, col.field->record, text_);
          break;
        }
      }
    }
    if (!named) return refuse("NO TITLE AND NO CATALOG NUMBER");
    return true;
  }

  void Note(uint64_t line, const std::string& text) {
    if (r_.messages.size() < kMaxMessages)
      r_.messages.push_back("LINE " + std::to_string(line) + ": " + text);
    else
      ++r_.moreMessages;
  }

 private:
  const Catalog& c_;
  ImportReport& r_;
  std::vector<Column> columns_;
  std::string text_;
};

// The three index files open in a kit, for keys added entry by entry.
class KeyAdder {
 public:
  KeyAdder(const Catalog& c) {
    auto names = lay::IndexFileNames(c.names().catalogFileName);
    for (int i = 0; i < lay::index_id::kCount; ++i) {
      int16_t result = 0;
      kit_.OpenIndex(handles_[i], result, c.paths->Resolve((*names)[i]), 0, 0, 0, 0, 0,
                     ndx::kOpenExisting);
      if (result != 0)
        throw CatalogProblem("CANNOT USE THE INDEX FILE " + (*names)[i] + " (INDEXING ERROR CODE " +
                             std::to_string(result) +
                             "); NOTHING WRITTEN. REBUILD THE INDEXES FIRST.");
    }
  }
  ~KeyAdder() {
    int16_t result;
    for (int16_t& h : handles_) kit_.CloseIndex(h, result);
  }
  // Adds the keys that hold more than blanks; 0 or the kit's result code.
  int16_t Add(const lay::EntryKeys& keys, double entry) {
    for (int i = 0; i < lay::index_id::kCount; ++i) {
      if (keys[i].find_first_not_of(' ') == std::string::npos) continue;
      int16_t result = 0;
      kit_.AddKey(handles_[i], result, keys[i], static_cast<int32_t>(entry));
      if (result != 0) return result;
    }
    return 0;
  }

 private:
  ndx::Kit kit_;
  int16_t handles_[lay::index_id::kCount] = {};
};

}  // namespace

ImportReport ImportCsv(const PathResolver& paths, std::string_view csv, const ImportOptions& o,
                       const Progress& progress, const Progress& indexing) {
  Catalog c = OpenCurrentCatalog(paths);
  ImportReport r;
  r.levelName = c.levelName;
  r.dryRun = o.dryRun;
  Importer importer(c, r);

  // The check: every row read, converted and judged; nothing written.
  CsvReader reader(csv);
  CsvRow row;
  if (!reader.Next(row)) throw CatalogProblem("THE FILE IS EMPTY");
  importer.ReadHeader(row);
  lay::EntryTexts texts;
  std::optional<uint32_t> entry;
  int status = 0;
  std::vector<bool> accepted;
  bool ascending = true;
  uint32_t previous = 0, firstGiven = 0;
  while (reader.Next(row)) {
    ++r.rows;
    bool ok = importer.Prepare(row, texts, entry, status, true);
    accepted.push_back(ok);
    if (!ok) {
      ++r.refused;
      continue;
    }
    ++r.accepted;
    if (status == st::kDeleted) ++r.deleted;
    if (!entry || *entry <= previous) ascending = false;
    if (entry) {
      if (r.accepted == 1) firstGiven = *entry;
      previous = *entry;
    }
  }
  const double start = std::max<double>(c.entryCount, LastOccupied(c));
  r.numbersKept = r.numbersGiven && ascending && r.accepted > 0 && firstGiven > start;
  if (r.accepted > 0) {
    r.firstEntry = r.numbersKept ? firstGiven : start + 1;
    r.lastEntry = r.numbersKept ? previous : start + static_cast<double>(r.accepted);
  }
  if (r.lastEntry > double(1u << 24))
    throw CatalogProblem("THE ENTRIES WOULD PASS ENTRY NUMBER 16777216; NOTHING WRITTEN");
  const bool flagOn = c.settings.indexingOn;
  const bool filesThere = flagOn && lay::IndexFilesExist(paths, c.names());
  r.keys = !flagOn                          ? ImportKeys::None
           : !filesThere                    ? ImportKeys::IndexOff
           : r.accepted >= o.bulkKeyEntries ? ImportKeys::Rebuilt
                                            : ImportKeys::Added;
  if (o.dryRun || r.accepted == 0 || (r.refused > 0 && !o.skipBad)) return r;

  // The writing, through the entry writer, as the form's save writes.
  std::unique_ptr<KeyAdder> adder;
  if (r.keys == ImportKeys::Added) adder = std::make_unique<KeyAdder>(c);
  try {
    Files files(paths);
    lay::OpenControlFile(files, c.names());
    double newest = std::max(
        1.0, lay::ScreenedCount(lay::NewestRecord::Decode(
                                    files.Get(lay::kSharedHandle, lay::control::kNewestRecord))
                                    .newestEntry()));
    lay::OpenCatalogFile(files, c.names());
    if (c.advanced()) lay::OpenAdvancedFile(files, c.names());
    if (c.professional()) lay::OpenProfessionalFile(files, c.names());
    const lay::OpenCatalog target{files, c.names(), c.levelCode, newest};
    lay::EntryAppender appender(target);
    CsvReader again(csv);
    again.Next(row);
    double next = r.firstEntry;
    size_t index = 0;
    while (again.Next(row)) {
      if (!accepted[index++]) continue;
      importer.Prepare(row, texts, entry, status, false);
      const double number = r.numbersKept ? *entry : next++;
      lay::EntryKeys keys = appender.Append(number, texts, status);
      if (adder && r.keys == ImportKeys::Added) {
        if (int16_t code = adder->Add(keys, number)) {
          r.keys = ImportKeys::Failed;
          r.keyProblem = "INDEX KEYS COULD NOT BE ADDED FROM ENTRY " +
                         std::to_string(static_cast<uint64_t>(number)) +
                         " ON (INDEXING ERROR CODE " + std::to_string(code) +
                         "); REBUILD THE INDEXES.";
        }
      }
      ++r.written;
      if (progress && (r.written % 4096 == 0)) progress(r.written, r.accepted);
    }
    appender.Finish();
    lay::WriteEntryCount(target, r.lastEntry);
  } catch (const PlatformError& e) {
    throw CatalogProblem("WRITING FAILED AFTER " + std::to_string(r.written) +
                         " ENTRIES: " + e.what());
  }
  adder.reset();
  if (progress) progress(r.written, r.accepted);
  if (r.keys == ImportKeys::Rebuilt) {
    lay::RebuildResult rebuilt = lay::RebuildIndexes(paths, c.names(), indexing);
    if (rebuilt.result != 0) {
      r.keys = ImportKeys::Failed;
      r.keyProblem = "THE INDEX REBUILD FAILED (INDEXING ERROR CODE " +
                     std::to_string(rebuilt.result) + "); REBUILD THE INDEXES.";
    }
  }
  return r;
}

std::vector<std::string> ImportSummary(const ImportReport& r) {
  std::vector<std::string> out;
  auto n = [](double v) { return std::to_string(static_cast<uint64_t>(v)); };
  auto entries = [](uint64_t v) { return std::to_string(v) + (v == 1 ? " ENTRY" : " ENTRIES"); };
  std::string line = "READ " + std::to_string(r.rows) + (r.rows == 1 ? " ROW: " : " ROWS: ") +
                     std::to_string(r.accepted) + " PASSED";
  if (r.refused) line += ", " + std::to_string(r.refused) + " REFUSED";
  out.push_back(line + ".");
  std::string range = r.accepted == 0 ? std::string()
                      : r.firstEntry == r.lastEntry
                          ? " AS ENTRY " + n(r.firstEntry)
                          : " AS ENTRIES " + n(r.firstEntry) + " TO " + n(r.lastEntry);
  std::string numbering = r.numbersKept    ? ", UNDER THEIR OWN NUMBERS"
                          : r.numbersGiven ? ", NUMBERED ON FROM THE CATALOG'S LAST ENTRY"
                                           : "";
  std::string deleted = r.deleted ? " (" + std::to_string(r.deleted) + " DELETED)" : "";
  if (r.dryRun)
    out.push_back("DRY RUN, NOTHING WRITTEN: " + entries(r.accepted) + deleted +
                  " WOULD BE WRITTEN" + range + numbering + ".");
  else if (r.written)
    out.push_back("WROTE " + entries(r.written) + deleted + range + numbering + ".");
  else if (r.refused)
    out.push_back("NOTHING WRITTEN, AS ROWS WERE REFUSED.");
  else
    out.push_back("NOTHING TO WRITE.");
  if (r.cut) out.push_back("TEXTS CUT TO THEIR FIELD'S WIDTH: " + std::to_string(r.cut) + ".");
  if (r.baseLetters)
    out.push_back("LETTERS STORED AS THEIR PLAIN LETTER: " + std::to_string(r.baseLetters) + ".");
  const bool writes = r.dryRun || r.written;
  switch (r.keys) {
    case ImportKeys::None: break;
    case ImportKeys::IndexOff:
      if (writes) out.push_back("THE INDEX FILES ARE MISSING: NO KEYS ADDED; REBUILD THE INDEXES.");
      break;
    case ImportKeys::Added:
      if (writes) out.push_back(r.dryRun ? "THE INDEX KEYS WOULD BE ADDED." : "INDEX KEYS ADDED.");
      break;
    case ImportKeys::Rebuilt:
      if (writes) out.push_back(r.dryRun ? "THE INDEXES WOULD BE REBUILT." : "INDEXES REBUILT.");
      break;
    case ImportKeys::Failed: out.push_back(r.keyProblem); break;
  }
  for (const std::string& s : r.skippedColumns) out.push_back("COLUMN SKIPPED: " + s);
  return out;
}

std::string ReadWholeFile(const std::string& path) {
  int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw CatalogProblem(path + ": " + std::strerror(errno));
  std::string text;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) text.reserve(static_cast<size_t>(st.st_size));
  char block[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int e = errno;
      if (fd != STDIN_FILENO) ::close(fd);
      throw CatalogProblem(path + ": " + std::strerror(e));
    }
    if (got == 0) break;
    text.append(block, static_cast<size_t>(got));
  }
  if (fd != STDIN_FILENO) ::close(fd);
  return text;
}

}  // namespace vellora::toolbox
