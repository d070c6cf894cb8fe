// The import: the check of every record, then the one writing step.
#include "toolbox/import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_map>

#include "platform/cp437.h"
#include "platform/error.h"
#include "platform/transliterate.h"
#include "session/screening.h"
#include "storage/catalog_files.h"
#include "storage/codec.h"
#include "storage/entry_writer.h"
#include "storage/import_intent.h"
#include "storage/index_rebuild.h"
#include "storage/index_set.h"
#include "storage/index_table.h"
#include "storage/journal.h"
#include "storage/layout.h"
#include "storage/ndx.h"
#include "storage/records.h"
#include "toolbox/check.h"
#include "toolbox/csv_reader.h"
#include "toolbox/export.h"
#include "toolbox/import_fields.h"
#include "toolbox/import_formats.h"
#include "toolbox/import_spool.h"
#include "toolbox/loans.h"

namespace vellora::toolbox {

namespace st = storage::status;
namespace fs = std::filesystem;

namespace {

// The entry numbers a catalog can hold; the last of them makes it full.
constexpr double kLastEntry = double(storage::catalog::kMaxEntryNumber);
const std::string kLastEntryText = std::to_string(storage::catalog::kMaxEntryNumber);

// What a column feeds.
enum class Take { Skip, Field, Entry, Status };

struct Column {
  std::string header;  // as the file has it
  Take take = Take::Skip;
  const FieldDef* field = nullptr;
  Shape shape = Shape::AsIs;
  int rank = 0;
  bool mapped = false;     // by --map
  bool held = false;       // some record holds a value in it
  std::string skipReason;  // why a column is skipped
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

// UTF-8 text to code page 437 by the one conversion the keyboard uses too
// (composition, the code page's codes, transliteration); a tab is a blank,
// line breaks are kept (the export writes stored codes 10 and 13 as they
// are), and the glyphs the export writes for other control codes are read
// back as those codes. Returns an error for text that is not UTF-8, for a
// control character and for a character that has no form.
std::string ToCp437(std::string_view utf8, std::string& out, uint64_t& transliterated) {
  out.clear();
  if (IsPlainAscii(utf8)) {
    out.assign(utf8);
    return {};
  }
  thread_local std::u32string chars, run;
  thread_local Cp437Text converted;
  if (!DecodeUtf8(utf8, chars)) return "NOT UTF-8 TEXT";
  run.clear();
  auto flush = [&]() -> std::string {
    if (run.empty()) return {};
    vellora::ToCp437(run, converted);
    run.clear();
    transliterated += converted.transliterated;
    if (converted.refused)
      return "CHARACTER " + CodePointName(*converted.refused) + " HAS NO CODE PAGE 437 FORM";
    out += converted.text;
    return {};
  };
  for (char32_t ch : chars) {
    std::optional<uint8_t> code;
    if (ch == '\t')
      code = ' ';
    else if (ch == '\n' || ch == '\r')
      code = static_cast<uint8_t>(ch);
    else if (ch < 32 || ch == 127 || (ch >= 0x80 && ch < 0xA0))
      return "A CONTROL CHARACTER (" + CodePointName(ch) + ")";
    else
      code = ControlGlyphCode(ch);
    if (!code) {
      run += ch;
      continue;
    }
    if (std::string why = flush(); !why.empty()) return why;
    out += static_cast<char>(*code);
  }
  return flush();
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
  if (v < 1 || v > storage::catalog::kMaxEntryNumber) return std::nullopt;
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

bool AtLevel(const FieldDef& f, int levelCode) {
  return f.file == RecordFile::Catalog ||
         (f.file == RecordFile::Advanced && storage::AdvancedLevel(levelCode)) ||
         (f.file == RecordFile::Professional && storage::ProfessionalLevel(levelCode));
}

// The lowest level that has the field.
const char* LevelKeeping(const FieldDef& f) {
  return f.file == RecordFile::Advanced ? "ADVANCED" : "PROFESSIONAL";
}

// Matches the file's columns to fields and checks each record.
class Checker {
 public:
  Checker(const Catalog& c, int levelCode, RecordSource& source, const ImportOptions& o,
          ImportReport& r)
      : c_(c), level_(levelCode), source_(source), o_(o), r_(r) {
    const char d = source.delimiter();
    comma_ = source.format() != ImportFormat::Csv ? DecimalComma::IfClear
             : d == ';'                           ? DecimalComma::Always
             : d == '\t'                          ? DecimalComma::IfClear
                                                  : DecimalComma::Never;
    if (source.format() == ImportFormat::Csv) CheckHeader();
  }

  // Checks and converts one record into its entries (one, or one for each
  // track); false when it is refused. Messages and counts are recorded only
  // when `report` is set (the check pass).
  bool Check(const ImportRecord& rec, CheckedRecord& checked, bool report) {
    report_ = report;
    line_ = rec.line;
    checked.line = rec.line;
    checked.id = rec.id;
    checked.loans = rec.loans;
    std::vector<CheckedEntry>& out = checked.entries;
    size_t& used = checked.used;
    used = 0;
    Sync();
    if (!rec.error.empty()) return Refuse(storage::UpperName(rec.error));
    const bool csv = source_.format() == ImportFormat::Csv;
    if (csv && rec.size > columns_.size())
      return Refuse(std::to_string(rec.size) + " FIELDS WHERE THE HEADER HAS " +
                    std::to_string(columns_.size()));
    // Room for the album and its tracks first: the references stay valid.
    const size_t room = 1 + (o_.tracks ? rec.tracks.size() : 0);
    if (out.size() < room) out.resize(room);
    CheckedEntry& album = out[0];
    album.texts.Clear();
    album.given = 0;
    album.status = st::kInUse;
    // Per field, the column that fills it: the lowest rank holding a value.
    std::array<int, 30> from;
    from.fill(-1);
    for (size_t i = 0; i < rec.size && i < columns_.size(); ++i) {
      Column& col = columns_[i];
      const std::string& value = rec.values[i];
      if (report && !col.held && !Trim(value).empty()) col.held = true;
      switch (col.take) {
        case Take::Skip: break;
        case Take::Entry:
          if (Trim(value).empty()) break;
          if (std::optional<uint32_t> n = EntryNumberOf(value))
            album.given = *n;
          else
            return Refuse("ENTRY NUMBER " + Shown(value) + " IS NOT A WHOLE NUMBER FROM 1 TO " +
                          kLastEntryText);
          break;
        case Take::Status:
          if (value == kCsvDeleted)
            album.status = st::kDeleted;
          else if (!value.empty() && value != kCsvInUse)
            return Refuse("STATUS " + Shown(value) + " IS NEITHER \"in use\" NOR \"deleted\"");
          break;
        case Take::Field: {
          if (Trim(value).empty()) break;
          int& at = from[static_cast<size_t>(col.field->slot)];
          if (at < 0 || columns_[static_cast<size_t>(at)].rank > col.rank) at = static_cast<int>(i);
          break;
        }
      }
    }
    for (int slot = 0; slot < 30; ++slot) {
      if (from[static_cast<size_t>(slot)] < 0) continue;
      const Column& col = columns_[static_cast<size_t>(from[static_cast<size_t>(slot)])];
      if (!Fill(album.texts, col, rec.values[static_cast<size_t>(from[static_cast<size_t>(slot)])],
                col.header))
        return false;
    }
    used = 1;
    if (!o_.tracks || rec.tracks.empty()) return Named(album.texts, "");
    // One entry for each track: the track's title and artist (else the
    // album's), its length as the time, the album's title in the note,
    // the album's other fields as they are.
    const FieldDef& title = *FieldForSlot(slot::kTitle);
    const FieldDef& artist = *FieldForSlot(slot::kArtist);
    const FieldDef& note = *FieldForSlot(slot::kNote);
    const FieldDef& time = *FieldForSlot(slot::kTime);
    const std::string albumTitle = storage::TrimRight(album.texts.Get(title.file, title.record));
    for (size_t t = 0; t < rec.tracks.size(); ++t) {
      const ImportTrack& track = rec.tracks[t];
      CheckedEntry& e = out[t + 1];
      e = album;
      const std::string name = "TRACK " + std::to_string(t + 1);
      e.texts.Set(title.file, title.record, "");
      if (!Text(e.texts, title, track.title, name + " title")) return false;
      if (!Trim(track.artist).empty() && !Text(e.texts, artist, track.artist, name + " artist"))
        return false;
      if (AtLevel(time, level_) && !Trim(track.length).empty() &&
          !Text(e.texts, time, LengthOf(track.length, source_.format() == ImportFormat::DataCrow),
                name + " length"))
        return false;
      e.texts.Set(note.file, note.record, "");
      if (!albumTitle.empty()) {
        std::string cut = albumTitle.substr(0, static_cast<size_t>(note.width));
        e.texts.Set(note.file, note.record, cut);
      }
      if (!Named(e.texts, name + ": ")) return false;
    }
    // The entries are the tracks alone.
    std::rotate(out.begin(), out.begin() + 1, out.begin() + 1 + long(rec.tracks.size()));
    used = rec.tracks.size();
    return true;
  }

  // After the check pass: a --map column the file never named stops the
  // import; the columns that gave nothing are listed.
  void Finish() {
    Sync();
    for (const ColumnMap& m : o_.maps) {
      bool found = false;
      for (const Column& col : columns_) found = found || Lower(col.header) == Lower(m.column);
      if (!found)
        throw CatalogProblem("--map " + Shown(m.column) + ": THE FILE HAS NO COLUMN OF THAT NAME");
    }
    const bool csv = source_.format() == ImportFormat::Csv;
    for (const Column& col : columns_) {
      if (col.take != Take::Skip) continue;
      // Of the other formats, only the columns that held something.
      if (!csv && !col.held) continue;
      r_.skippedColumns.push_back(Shown(col.header) + ": " + col.skipReason);
    }
  }

  void Note(uint64_t line, const std::string& text) {
    if (r_.messages.size() < kMaxMessages)
      r_.messages.push_back("LINE " + std::to_string(line) + ": " + text);
    else
      ++r_.moreMessages;
  }

 private:
  bool Refuse(const std::string& why) {
    if (report_) Note(line_, why);
    return false;
  }

  bool Named(const storage::EntryTexts& texts, const std::string& what) {
    const FieldDef& title = *FieldForSlot(slot::kTitle);
    const FieldDef& number = *FieldForSlot(slot::kCatalogNumber);
    auto blank = [](const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; };
    if (blank(texts.Get(title.file, title.record)) && blank(texts.Get(number.file, number.record)))
      return Refuse(what + "NO TITLE AND NO CATALOG NUMBER");
    return true;
  }

  // Converts a text to code page 437 and sets it, cut with a warning.
  bool Text(storage::EntryTexts& texts, const FieldDef& f, std::string_view utf8,
            const std::string& name) {
    const size_t width = static_cast<size_t>(f.width);
    if (utf8.size() <= width && IsPlainAscii(utf8)) {
      texts.Set(f.file, f.record, utf8);
      return true;
    }
    uint64_t transliterated = 0;
    std::string why = ToCp437(utf8, text_, transliterated);
    if (!why.empty()) return Refuse(Shown(name) + ": " + why);
    if (report_) r_.transliterated += transliterated;
    if (text_.size() > width) {
      if (report_) {
        ++r_.cut;
        Note(line_, Shown(name) + " CUT TO " + std::to_string(width) + " CHARACTERS");
      }
      text_.resize(width);
    }
    texts.Set(f.file, f.record, text_);
    return true;
  }

  // A column's value into its field, shaped, by the field's own rules.
  bool Fill(storage::EntryTexts& texts, const Column& col, const std::string& raw,
            const std::string& name) {
    const FieldDef& f = *col.field;
    std::string_view shaped = raw;
    switch (col.shape) {
      case Shape::AsIs:
      case Shape::CatalogNumbers: break;
      case Shape::Disambiguated: shaped = shaped_ = WithoutDisambiguation(raw); break;
      case Shape::FirstLabel:
        shaped_ = WithoutDisambiguation(raw);
        shaped = FirstOfList(shaped_, ",");
        break;
      case Shape::FirstOfList: shaped = FirstOfList(raw, "; "); break;
      case Shape::Length: shaped = shaped_ = LengthOf(raw, false); break;
      case Shape::Seconds: shaped = shaped_ = LengthOf(raw, true); break;
    }
    const size_t width = static_cast<size_t>(f.width);
    if (f.slot == slot::kValue) {
      bool changed = false;
      std::optional<std::string> amount = PlainAmount(shaped, comma_, changed);
      if (!amount) return Refuse(Shown(name) + ": " + Shown(raw) + " IS NOT A PLAIN AMOUNT");
      if (amount->size() > width)
        return Refuse(Shown(name) + ": " + Shown(raw) + " DOES NOT FIT IN " +
                      std::to_string(width) + " CHARACTERS");
      if (changed && report_) ++r_.plain;
      texts.Set(f.file, f.record, *amount);
      return true;
    }
    if (f.slot == slot::kYearReleased) {
      std::optional<std::string> year = YearOf(shaped);
      if (!year) return Refuse(Shown(name) + ": " + Shown(raw) + " IS NOT A YEAR");
      texts.Set(f.file, f.record, *year);
      return true;
    }
    if (f.slot == slot::kHighestChart || f.slot == slot::kYearEndChart) {
      uint64_t unused = 0;
      std::string why = ToCp437(Trim(shaped), text_, unused);
      if (!why.empty()) return Refuse(Shown(name) + ": " + why);
      if (text_.size() > width)
        return Refuse(Shown(name) + ": " + Shown(raw) + " DOES NOT FIT IN " +
                      std::to_string(width) + " CHARACTERS");
      texts.Set(f.file, f.record, text_);
      return true;
    }
    if (col.shape == Shape::CatalogNumbers) {
      uint64_t transliterated = 0;
      std::string why = ToCp437(shaped, text_, transliterated);
      if (!why.empty()) return Refuse(Shown(name) + ": " + why);
      if (report_) r_.transliterated += transliterated;
      std::vector<std::string> left;
      bool cut = false;
      std::string kept = CatalogNumbers(text_, width, left, cut);
      if (report_) {
        if (cut) {
          ++r_.cut;
          Note(line_, Shown(name) + " CUT TO " + std::to_string(width) + " CHARACTERS");
        }
        for (const std::string& n : left)
          Note(line_, Shown(name) + " " + Shown(n) + " LEFT OUT: NO ROOM IN ITS " +
                          std::to_string(width) + " CHARACTERS");
        r_.cut += left.size();
      }
      texts.Set(f.file, f.record, kept);
      return true;
    }
    return Text(texts, f, shaped, name);
  }

  // The file's header row: the columns that name a field must name
  // different ones, and one must give a title or catalog number.
  void CheckHeader() {
    Sync();
    bool named = false;
    for (size_t i = 0; i < columns_.size(); ++i) {
      const Column& col = columns_[i];
      if (col.take == Take::Field &&
          (col.field->slot == slot::kTitle || col.field->slot == slot::kCatalogNumber))
        named = true;
      for (size_t j = 0; j < i; ++j) {
        const Column& other = columns_[j];
        if (col.take == Take::Entry || col.take == Take::Status) {
          if (other.take == col.take)
            throw CatalogProblem("TWO COLUMNS OF THE HEADER GIVE THE " +
                                 std::string(col.take == Take::Entry ? "ENTRY" : "STATUS"));
        } else if (col.take == Take::Field && other.take == Take::Field &&
                   other.field == col.field && col.rank == other.rank && !col.mapped) {
          throw CatalogProblem("TWO COLUMNS OF THE HEADER FILL THE " +
                               storage::UpperName(col.field->name) + " FIELD");
        }
      }
    }
    if (!named) throw CatalogProblem("THE HEADER HAS NO TITLE OR CATALOG NUMBER COLUMN");
  }

  // Maps the columns named since the last call.
  void Sync() {
    const auto& names = source_.columns();
    while (columns_.size() < names.size()) {
      columns_.push_back(Map(names[columns_.size()]));
      // A field taken by --map is no other column's.
      const Column& added = columns_.back();
      if (added.mapped && added.field)
        for (Column& col : columns_)
          if (&col != &added && !col.mapped && col.field == added.field) Drop(col, added.header);
      if (!added.mapped && added.field)
        for (const Column& col : columns_)
          if (col.mapped && col.field == added.field) {
            Drop(columns_.back(), col.header);
            break;
          }
    }
  }

  void Drop(Column& col, const std::string& by) {
    col.take = Take::Skip;
    col.skipReason =
        "ITS FIELD " + storage::UpperName(col.field->name) + " TAKES " + Shown(by) + " (--map)";
    col.field = nullptr;
  }

  Column Map(const std::string& header) {
    Column col;
    col.header = header;
    const bool csv = source_.format() == ImportFormat::Csv;
    const std::string lower = Lower(header);
    const FieldDef* f = nullptr;
    bool known = false;
    for (const ColumnMap& m : o_.maps)
      if (Lower(m.column) == lower) {
        col.mapped = known = true;
        f = m.field;
        if (!f) col.skipReason = "DROPPED BY --map";
      }
    if (!known)
      for (const FormatColumn& d : MappingOf(source_.format()))
        if (d.column == header) {
          known = true;
          col.shape = d.shape;
          col.rank = d.rank;
          f = d.slot ? FieldForSlot(d.slot) : nullptr;
        }
    if (!known && csv && (lower == "entry" || lower == "status")) {
      col.take = lower == "entry" ? Take::Entry : Take::Status;
      if (col.take == Take::Entry) r_.numbersGiven = true;
      return col;
    }
    if (!known && csv)
      for (const FieldDef& def : AllFields())
        if (HeaderName(def) == lower) f = &def, known = true;
    if (f && !AtLevel(*f, level_)) {
      col.skipReason = "NO " + storage::UpperName(f->name) + " FIELD AT LEVEL " +
                       LevelNameFor(level_) + " (" + LevelKeeping(*f) + " KEEPS IT)";
      return col;
    }
    if (f) {
      col.take = Take::Field;
      col.field = f;
      return col;
    }
    if (col.skipReason.empty())
      col.skipReason = known ? "NO FIELD FOR IT" : "NO FIELD OF THIS NAME";
    return col;
  }

  const Catalog& c_;
  int level_;
  RecordSource& source_;
  const ImportOptions& o_;
  ImportReport& r_;
  DecimalComma comma_ = DecimalComma::Never;
  std::vector<Column> columns_;
  std::string text_, shaped_;
  bool report_ = false;
  uint64_t line_ = 0;
};

// Entry numbers for the checked entries, the same in both passes: the
// rows' own when every entry has one, they ascend and lie above the
// catalog's last entry; otherwise numbered on from it. A kept number more
// than kMaxNumberGap past the entry before is numbered on (unless the
// numbers are insisted on).
class Numbering {
 public:
  Numbering(double start, bool insist) : start_(start), insist_(insist) {}

  // The check pass sees every accepted entry's own number first.
  // Its own number, 0 for none.
  void See(uint32_t given) {
    ++entries_;
    if (!given || given <= previousGiven_) ascending_ = false;
    if (given && entries_ == 1) firstGiven_ = given;
    if (given) previousGiven_ = given;
  }
  void Decide(bool numbersGiven) {
    kept_ = numbersGiven && ascending_ && entries_ > 0 && firstGiven_ > start_;
    Restart();
  }
  void Restart() { previous_ = start_; }
  bool kept() const { return kept_; }

  // The number of the next entry; `gap` when its own was too far on.
  double Next(uint32_t given, bool& gap) {
    gap = false;
    double n = previous_ + 1;
    if (kept_ && given) {
      if (given - previous_ <= kMaxNumberGap || insist_)
        n = given;
      else
        gap = true;
    }
    previous_ = n;
    return n;
  }

 private:
  double start_;
  bool insist_;
  uint64_t entries_ = 0;
  bool ascending_ = true;
  uint32_t firstGiven_ = 0, previousGiven_ = 0;
  bool kept_ = false;
  double previous_ = 0;
};

// The three index files open in a kit, for keys added entry by entry, each
// batch of them journaled first as the form's saves journal theirs, so that
// an import undone takes them out again.
class KeyAdder {
 public:
  // A key the kit would not add: its result code and the entry.
  struct Failure {
    int16_t code;
    double entry;
    int sysErrno;  // of an I/O failure, else 0
  };

  explicit KeyAdder(const Catalog& c) : c_(c) {
    auto names = storage::IndexFileNames(c.names().catalogFileName);
    for (int i = 0; i < storage::index_id::kCount; ++i) {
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
  // Adds the keys that hold more than blanks, once their batch is
  // journaled. Raises PlatformError for the journal, Failure for a key.
  void Add(const storage::EntryKeys& keys, double entry) {
    storage::KeyIntent in;
    in.entry = static_cast<uint32_t>(entry);
    in.newKeys = keys;
    batch_.push_back(std::move(in));
    if (batch_.size() == kBatch) Flush();
  }
  void Flush() {
    if (batch_.empty()) return;
    storage::AppendIntents(*c_.paths, c_.names(), batch_);
    for (const storage::KeyIntent& in : batch_) {
      for (int i = 0; i < storage::index_id::kCount; ++i) {
        const std::string& key = in.newKeys[i];
        if (key.find_first_not_of(' ') == std::string::npos) continue;
        int16_t result = 0;
        kit_.AddKey(handles_[i], result, key, static_cast<int32_t>(in.entry));
        if (result != 0)
          throw Failure{result, double(in.entry),
                        result == ndx::kIoError ? kit_.LastSystemError() : 0};
      }
    }
    batch_.clear();
  }

 private:
  static constexpr size_t kBatch = 1024;
  const Catalog& c_;
  ndx::Kit kit_;
  int16_t handles_[storage::index_id::kCount] = {};
  std::vector<storage::KeyIntent> batch_;
};

// The next checked entry to write, with its number; false at the end.
using NextEntry = std::function<bool(const CheckedEntry*& entry, double& number)>;

void RecordLoans(const PathResolver& paths, ImportReport& r);

// What the message says of the catalog after a write of the import failed.
std::string AfterFailure(const PathResolver& paths, const Catalog& c, bool intentRecorded) {
  if (!intentRecorded) return "NOTHING WAS IMPORTED:";
  switch (storage::EndFailedImport(paths, c.names())) {
    case storage::FailedImport::kUndone: return "NOTHING WAS IMPORTED, THE CATALOG IS AS IT WAS:";
    case storage::FailedImport::kCommitted: return "THE IMPORT IS COMPLETE, BUT CHECK THE CATALOG:";
    case storage::FailedImport::kPending: break;
  }
  return "NOTHING WAS IMPORTED (WHAT WAS WRITTEN IS TAKEN BACK AT THE NEXT START):";
}

// What a failure of the disk or a file is called in the message.
std::string FailureText(const PlatformError& e) {
  return std::string(e.code() == err::kDiskFull ? "THE DISK IS FULL" : "WRITING FAILED") + " (" +
         e.what() + ")";
}

// The writing step, the one part of an import that changes the catalog:
// the checked entries in order through the entry writer, as the form's
// save writes them (creation chain, companions, status), their index keys
// added one by one or the indexes rebuilt once at the end, the entry count
// and the loans; a new catalog is made first. All or nothing
// (storage/import_intent.h): what a stopped program left is settled first,
// the intent is recorded before the first write, and a write that fails
// undoes the import and raises CatalogProblem saying so.
void WriteEntries(const PathResolver& paths, const Catalog& c, ImportReport& r,
                  const NextEntry& next, const ImportProgress& progress) {
  storage::RecoverCatalog(paths, c.names());
  if (r.keys == ImportKeys::Added && r.entries > storage::kMaxJournalIntents)
    r.keys = ImportKeys::Rebuilt;
  std::unique_ptr<KeyAdder> adder;
  if (r.keys == ImportKeys::Added) adder = std::make_unique<KeyAdder>(c);
  storage::ImportPlan plan;
  plan.levelCode = c.levelCode;
  plan.firstEntry = static_cast<uint32_t>(r.firstEntry);
  plan.makesSettings = r.created && !c.settingsFileExists;
  plan.appendsTo = {LoansFileName(c.names())};
  bool intentRecorded = false;
  auto fail = [&](const std::string& what) {
    adder.reset();
    // What became of the catalog first: a screen shows the start of it.
    const std::string after = AfterFailure(paths, c, intentRecorded);
    r.written = 0;
    return CatalogProblem(after + " " + what + ".");
  };
  try {
    storage::RecordImportIntent(paths, c.names(), plan);
    intentRecorded = true;
    if (r.created) {
      Files files(paths);
      storage::CreateCatalog(files, c.names(), c.levelCode, !c.settingsFileExists);
    }
    Files files(paths);
    storage::OpenControlFile(files, c.names());
    double newest =
        std::max(1.0, storage::ScreenedCount(
                          storage::NewestRecord::Decode(
                              files.Get(storage::kSharedHandle, storage::control::kNewestRecord))
                              .newestEntry()));
    storage::OpenDataFiles(files, c.names(), c.levelCode);
    const storage::OpenCatalog target{files, c.names(), c.levelCode, newest};
    storage::EntryAppender appender(target);
    const CheckedEntry* e = nullptr;
    double number = 0;
    while (next(e, number)) {
      storage::EntryKeys keys = appender.Append(number, e->texts, e->status);
      if (adder) adder->Add(keys, number);
      ++r.written;
      if (progress.writing && (r.written % 4096 == 0)) progress.writing(r.written, r.entries);
    }
    appender.Finish();
    storage::WriteEntryCount(target, r.lastEntry);
    if (adder) adder->Flush();
  } catch (const PlatformError& e) {
    throw fail(FailureText(e));
  } catch (const KeyAdder::Failure& f) {
    const std::string why = f.sysErrno ? std::string(": ") + std::strerror(f.sysErrno) : "";
    const bool full = f.sysErrno && CodeForErrno(f.sysErrno) == err::kDiskFull;
    throw fail(std::string(full ? "THE DISK IS FULL: " : "") +
               "INDEX KEYS COULD NOT BE ADDED FOR ENTRY " +
               std::to_string(static_cast<uint64_t>(f.entry)) + " (INDEXING ERROR CODE " +
               std::to_string(f.code) + why + ")");
  }
  const bool journaled = adder != nullptr;
  adder.reset();
  if (progress.writing) progress.writing(r.written, r.entries);
  std::string failure;
  try {
    // The loans go with the entries, undone with them.
    RecordLoans(paths, r);
    if (r.keys == ImportKeys::Rebuilt) {
      // The switch of the new index set commits the entries with it.
      storage::RebuildResult rebuilt =
          storage::RebuildIndexes(paths, c.names(), progress.indexing, true);
      if (rebuilt.result != 0) {
        const int e = rebuilt.sysErrno;
        failure = std::string(e && CodeForErrno(e) == err::kDiskFull ? "THE DISK IS FULL: " : "") +
                  "THE INDEX REBUILD FAILED (INDEXING ERROR CODE " +
                  std::to_string(rebuilt.result) + (e ? std::string(": ") + std::strerror(e) : "") +
                  ")";
      }
    } else {
      storage::CommitImport(paths, c.names(), plan);
      // The keys stand with the entries: their intents are done.
      if (journaled) storage::CloseJournal(paths, c.names());
    }
  } catch (const PlatformError& e) {
    failure = FailureText(e);
  } catch (const CatalogProblem& e) {
    failure = e.what();
  }
  if (!failure.empty()) throw fail(failure);
}

// The file's loans into the catalog's loans file, as --lend records them;
// one whose day cannot be read is recorded as of today, and one the loans
// refuse (an entry lent already) says why.
void RecordLoans(const PathResolver& paths, ImportReport& r) {
  if (r.loans.empty()) return;
  const Catalog c = OpenCurrentCatalog(paths);
  for (ImportedLoan& l : r.loans) {
    std::optional<Date> date = ParseDate(l.loan.date);
    std::optional<Date> due = ParseDate(l.loan.due);
    std::string note = l.loan.note;
    if (!date) {
      if (!l.loan.date.empty()) note += (note.empty() ? "" : "; ") + ("LENT " + l.loan.date);
      date = Today();
    }
    if (!due && !l.loan.due.empty()) note += (note.empty() ? "" : "; ") + ("DUE " + l.loan.due);
    LoanResult done =
        RecordLoan(c, static_cast<uint32_t>(l.entry), l.loan.borrower, *date, due, note);
    if (!done.done() && done.refusal != LoanRefusal::kSameLoan) l.problem = done.message;
    if (done.done()) l.loan.date = DateText(*date);
  }
}

bool FileExists(const std::string& path) {
  struct stat s;
  return ::stat(path.c_str(), &s) == 0;
}

int LevelRank(int code) {
  return storage::ProfessionalLevel(code) ? 2 : storage::AdvancedLevel(code);
}

using SourceMaker = std::function<std::unique_ptr<RecordSource>(const CsvDialect&)>;

ImportReport Import(const PathResolver& paths, const SourceMaker& open, const ImportOptions& o,
                    const ImportProgress& progress) {
  Catalog c = OpenCurrentCatalog(paths);
  ImportReport r;
  r.dryRun = o.dryRun;
  // A catalog that does not exist is checked against, and created at, the
  // level asked for.
  r.created = !FileExists(c.Path(c.names().catalogFileName));
  if (r.created) {
    c.levelCode = o.levelCode;
    c.levelName = LevelNameFor(c.levelCode);
  } else if (o.levelCode && LevelRank(o.levelCode) != LevelRank(c.levelCode)) {
    throw CatalogProblem("THE CATALOG " + c.names().catalogName + " EXISTS AT LEVEL " +
                         c.levelName + "; --level IS FOR A NEW CATALOG. NOTHING WRITTEN");
  }
  r.levelName = c.levelName;
  CsvDialect dialect;
  dialect.delimiter = o.delimiter;
  dialect.rowLimit = ImportRowLimit(c);
  std::unique_ptr<RecordSource> source = open(dialect);
  r.format = source->format();
  r.delimiter = source->delimiter();
  Checker checker(c, c.levelCode, *source, o, r);

  // The check: every record read, converted and judged, and the entries
  // that pass kept aside; nothing written.
  const double start = r.created ? 0 : std::max<double>(c.entryCount, LastOccupied(c));
  Numbering numbering(start, o.keepNumbers);
  const std::string folder = fs::path(c.Path(c.names().catalogFileName)).parent_path().string();
  EntrySpool spool(folder.empty() ? "." : folder);
  CheckedRecord checked;
  source->ForEach([&](const ImportRecord& rec) {
    ++r.rows;
    if (!checker.Check(rec, checked, true)) {
      ++r.refused;
      return;
    }
    ++r.accepted;
    for (size_t i = 0; i < checked.used; ++i) {
      numbering.See(checked.entries[i].given);
      if (checked.entries[i].status == st::kDeleted) ++r.deleted;
    }
    r.entries += checked.used;
    spool.Put(checked);
    if (progress.checking && r.rows % 4096 == 0)
      progress.checking(source->position(), source->size());
  });
  if (progress.checking) progress.checking(source->size(), source->size());
  checker.Finish();
  numbering.Decide(r.numbersGiven);
  r.numbersKept = numbering.kept();
  // A record's loans: those it holds, and those the file gives apart.
  auto loansOf = [&](const CheckedRecord& cr) {
    std::vector<ImportLoan> loans = cr.loans;
    if (!cr.id.empty())
      for (const ImportLoan& l : source->LoansOf(cr.id)) loans.push_back(l);
    return loans;
  };

  // The numbers, as the writing will give them: rows whose own number is
  // too far on are named, and those that would fill the catalog refused.
  uint64_t full = 0, fullLine = 0, keptRecords = r.accepted;
  if (r.entries > 0) {
    r.firstEntry = start + 1;
    r.lastEntry = start + static_cast<double>(r.entries);
  }
  // Needed only where numbers are kept, the catalog may fill, or a dry run
  // says where the loans go.
  if (numbering.kept() || start + static_cast<double>(r.entries) >= kLastEntry || o.dryRun) {
    spool.Rewind();
    bool first = true;
    uint64_t index = 0;
    while (spool.Next(checked)) {
      ++index;
      bool fills = false;
      std::vector<double> numbers;
      for (size_t i = 0; i < checked.used; ++i) {
        bool gap = false;
        const uint32_t given = checked.entries[i].given;
        double n = numbering.Next(given, gap);
        if (gap) {
          ++r.renumbered;
          checker.Note(checked.line,
                       "ENTRY NUMBER " + std::to_string(given) + " LEAVES A GAP OF MORE THAN " +
                           std::to_string(kMaxNumberGap) + " ENTRIES; NUMBERED " +
                           std::to_string(uint64_t(n)) + " (--keep-numbers KEEPS IT)");
        }
        fills = fills || n >= kLastEntry;
        numbers.push_back(n);
      }
      if (fills || full) {
        if (!full) fullLine = checked.line, keptRecords = index - 1;
        ++full;
        r.entries -= checked.used;
        for (size_t i = 0; i < checked.used; ++i)
          if (checked.entries[i].status == st::kDeleted) --r.deleted;
        continue;
      }
      if (first && checked.used) r.firstEntry = numbers.front();
      if (checked.used) r.lastEntry = numbers.back(), first = false;
      if (o.dryRun)
        for (const ImportLoan& loan : loansOf(checked))
          for (double n : numbers) r.loans.push_back({n, loan, {}});
    }
    numbering.Restart();
  }
  if (full) {
    checker.Note(fullLine, "THIS ROW AND THE " + std::to_string(full - 1) +
                               " AFTER IT WOULD MAKE THE CATALOG FULL (ENTRY " + kLastEntryText +
                               "); REFUSED");
    r.accepted -= full;
    r.refused += full;
  }
  const bool flagOn = !r.created && c.settings.indexingOn;
  const bool filesThere = flagOn && storage::IndexFilesExist(paths, c.names());
  r.keys = !flagOn                         ? ImportKeys::None
           : !filesThere                   ? ImportKeys::IndexOff
           : r.entries >= o.bulkKeyEntries ? ImportKeys::Rebuilt
                                           : ImportKeys::Added;
  if (o.dryRun || r.entries == 0 || (r.refused > 0 && !o.skipBad)) return r;

  spool.Rewind();
  uint64_t records = 0;
  size_t inRecord = 0;
  checked.used = 0;
  std::vector<ImportLoan> loans;
  NextEntry next = [&](const CheckedEntry*& e, double& number) {
    while (inRecord >= checked.used) {
      if (records == keptRecords || !spool.Next(checked)) return false;
      ++records;
      inRecord = 0;
      loans = loansOf(checked);
    }
    e = &checked.entries[inRecord++];
    bool gap = false;
    number = numbering.Next(e->given, gap);
    for (const ImportLoan& loan : loans) r.loans.push_back({number, loan, {}});
    return true;
  };
  WriteEntries(paths, c, r, next, progress);
  return r;
}

}  // namespace

std::string Simplified(std::string_view s) {
  std::string out;
  for (char ch : s) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) out += ch;
  }
  return out;
}

size_t ImportRowLimit(const Catalog& c) {
  size_t held = 0;
  for (const FieldDef* f : c.Fields()) held += static_cast<size_t>(f->width);
  // Each character as up to four bytes of UTF-8 and quoted, with room for
  // the columns the catalog does not keep and long notes that are cut.
  return 65536 + 16 * held;
}

ImportReport ImportFile(const PathResolver& paths, const std::string& path, const ImportOptions& o,
                        const ImportProgress& progress) {
  return Import(
      paths,
      [&](const CsvDialect& d) { return OpenRecordSource(OpenFileInput(path), d, o.csvOnly); }, o,
      progress);
}

ImportReport ImportText(const PathResolver& paths, std::string_view text, const ImportOptions& o,
                        const ImportProgress& progress) {
  return Import(
      paths,
      [&](const CsvDialect& d) { return OpenRecordSource(OpenTextInput(text), d, o.csvOnly); }, o,
      progress);
}

ImportReport ImportCsv(const PathResolver& paths, std::string_view csv, const ImportOptions& o,
                       const ImportProgress& progress) {
  ImportOptions asCsv = o;
  asCsv.csvOnly = true;
  return ImportText(paths, csv, asCsv, progress);
}

bool ParseColumnMap(std::string_view text, ColumnMap& map, std::string& error) {
  size_t eq = text.rfind('=');
  if (eq == std::string_view::npos || eq == 0) {
    error = "--map wants COLUMN=FIELD";
    return false;
  }
  map.column = std::string(text.substr(0, eq));
  const std::string wanted = Simplified(text.substr(eq + 1));
  map.field = nullptr;
  if (wanted.empty()) return true;
  const FieldDef* prefix = nullptr;
  int prefixes = 0;
  for (const FieldDef& f : AllFields()) {
    const std::string name = Simplified(HeaderName(f));
    if (name == wanted) {
      map.field = &f;
      return true;
    }
    if (name.rfind(wanted, 0) == 0) prefix = &f, ++prefixes;
  }
  if (prefixes == 1) {
    map.field = prefix;
    return true;
  }
  error = "--map " + std::string(text) + ": " +
          (prefixes ? "the field is not clear; give more of its name"
                    : "no such field (the fields are the header names of --export-csv)");
  return false;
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

std::vector<std::string> ImportSummary(const ImportReport& r) {
  std::vector<std::string> out;
  auto n = [](double v) { return std::to_string(static_cast<uint64_t>(v)); };
  auto entries = [](uint64_t v) { return std::to_string(v) + (v == 1 ? " ENTRY" : " ENTRIES"); };
  const bool csv = r.format == ImportFormat::Csv;
  const char* one = csv ? " ROW: " : " RECORD: ";
  const char* many = csv ? " ROWS: " : " RECORDS: ";
  std::string line = "READ " + std::to_string(r.rows) + (r.rows == 1 ? one : many) +
                     std::to_string(r.accepted) + " PASSED";
  if (r.refused) line += ", " + std::to_string(r.refused) + " REFUSED";
  std::string from = std::string(" (") + FormatName(r.format);
  if (csv && r.delimiter)
    from += r.delimiter == ';' ? ", SEMICOLONS" : r.delimiter == '\t' ? ", TABS" : ", COMMAS";
  out.push_back(line + from + ").");
  if (r.created)
    out.push_back((r.dryRun    ? "THE CATALOG WOULD BE CREATED AT LEVEL "
                   : r.written ? "CREATED THE CATALOG AT LEVEL "
                               : "THE CATALOG WAS NOT CREATED; ITS LEVEL WOULD BE ") +
                  r.levelName + ".");
  std::string range = r.entries == 0 ? std::string()
                      : r.firstEntry == r.lastEntry
                          ? " AS ENTRY " + n(r.firstEntry)
                          : " AS ENTRIES " + n(r.firstEntry) + " TO " + n(r.lastEntry);
  std::string numbering = r.numbersKept    ? ", UNDER THEIR OWN NUMBERS"
                          : r.numbersGiven ? ", NUMBERED ON FROM THE CATALOG'S LAST ENTRY"
                                           : "";
  std::string deleted = r.deleted ? " (" + std::to_string(r.deleted) + " DELETED)" : "";
  // The summary's second line is what the menu is told.
  if (r.dryRun)
    out.insert(out.begin() + 1, "DRY RUN, NOTHING WRITTEN: " + entries(r.entries) + deleted +
                                    " WOULD BE WRITTEN" + range + numbering + ".");
  else if (r.written)
    out.insert(out.begin() + 1, "WROTE " + entries(r.written) + deleted + range + numbering + ".");
  else if (r.refused)
    out.insert(out.begin() + 1, "NOTHING WRITTEN, AS ROWS WERE REFUSED.");
  else
    out.insert(out.begin() + 1, "NOTHING TO WRITE.");
  if (r.renumbered)
    out.push_back("ENTRY NUMBERS TOO FAR ON, NUMBERED ON: " + std::to_string(r.renumbered) + ".");
  if (r.cut) out.push_back("TEXTS CUT TO THEIR FIELD'S WIDTH: " + std::to_string(r.cut) + ".");
  if (r.transliterated)
    out.push_back("CHARACTERS STORED AS A TRANSLITERATION: " + std::to_string(r.transliterated) +
                  ".");
  if (r.plain)
    out.push_back("AMOUNTS MADE PLAIN (CURRENCY, SEPARATORS): " + std::to_string(r.plain) + ".");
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
  for (const ImportedLoan& l : r.loans) {
    std::string text = (r.dryRun            ? "TO BE ON LOAN: ENTRY "
                        : l.problem.empty() ? "ON LOAN: ENTRY "
                                            : "LOAN NOT RECORDED: ENTRY ") +
                       n(l.entry) + " TO " + Shown(l.loan.borrower);
    if (!l.loan.date.empty()) text += " SINCE " + Shown(l.loan.date);
    if (!l.loan.due.empty()) text += ", DUE " + Shown(l.loan.due);
    if (!l.loan.note.empty()) text += " (" + Shown(l.loan.note) + ")";
    if (!l.problem.empty()) text += ": " + l.problem;
    out.push_back(text);
  }
  for (const std::string& s : r.skippedColumns) out.push_back("COLUMN SKIPPED: " + s);
  return out;
}

}  // namespace vellora::toolbox
