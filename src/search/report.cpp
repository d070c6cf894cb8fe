// Report output: layouts, paging and the report file.
#include "search/report.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/cp437.h"
#include "platform/template.h"
#include "session/entry_load.h"
#include "session/fields.h"
#include "session/pages.h"
#include "session/session.h"
#include "storage/layout.h"

namespace vellora {

namespace {

constexpr std::string_view kTotalTemplate = "TOTAL VALUE: #######,.##";
constexpr std::string_view kDefaultReportFile = "MUSIC.DOC";
constexpr int kNoteWidth = 35;
constexpr int kEntryLineLimit = 56;

constexpr std::string_view kSeparator =
    "-------------------------------------------------------------------------------";
static_assert(kSeparator.size() == 79);

std::string Separator() { return std::string(kSeparator); }

// A label through a text field of a template, as in "\    \: ".
std::string Through(std::string_view tmpl, const std::string& text) {
  return FormatUsing(tmpl, {text});
}

// Field texts are as wide as their fields once loaded; padding keeps the
// columns when one was never filled.
std::string Width(std::string text, int width) {
  text.resize(static_cast<size_t>(width), ' ');
  return text;
}

// The field texts of an entry, each as wide as its field. Texts already at
// their width (every loaded one) are handed out without a copy.
class Fields {
 public:
  explicit Fields(const FieldTexts& texts) : texts_(texts) {}
  const std::string& operator()(int slot) const {
    const std::string& text = texts_[slot];
    const size_t width = static_cast<size_t>(FieldForSlot(slot)->width);
    if (text.size() == width) return text;
    padded_[slot] = Width(text, static_cast<int>(width));
    return padded_[slot];
  }

 private:
  const FieldTexts& texts_;
  mutable FieldTexts padded_{};
};

bool PrinterPagesWithFeedAlone(OutputMode m) {
  return m == OutputMode::Continuous || m == OutputMode::LineCp;
}

// The line count a printed block may reach before the sheet is changed.
bool BlockFillsSheet(int levelCode, int count) {
  if (storage::ProfessionalLevel(levelCode)) return count > 46;
  if (storage::AdvancedLevel(levelCode)) return count > 48;
  return count >= 53;
}

void WriteLines(Session& s, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) s.files.WriteLine(storage::kReportHandle, line);
}

void PrintLines(Session& s, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) s.printer.Line(line);
}

EntryReport LoadedEntry(const Session& s) {
  return {s.load.fieldText, s.load.storedNote, s.shell.fieldLabels, s.shell.levelCode,
          s.search.reportedEntry};
}

// A search for deleted entries asks for no report file of its own; when no
// earlier report left one open, the file is asked for at its first write.
void EnsureReportFile(Session& s) {
  if (!s.files.IsOpen(storage::kReportHandle)) OpenReportFile(s);
}

void PrintEntryLine(Session& s) {
  s.printer.Line(EntryLine(s.load.fieldText));
  if (++s.search.printerLineCount >= kEntryLineLimit) PageBreak(s);
}

}  // namespace

OutputMode NextOutputMode(OutputMode m) {
  if (m == OutputMode::LineDsk) return OutputMode::Monitor;
  return static_cast<OutputMode>(static_cast<int>(m) + 1);
}

std::vector<std::string> CriteriaHeaderLines(const SearchCriteria& criteria,
                                             const FieldLabels& labels, int levelCode,
                                             bool written) {
  auto c = [&](int slot) { return criteria[slot].text; };
  // A printed label goes through its template's text field; a written one
  // follows its literal blanks whole.
  auto label = [&](std::string_view tmpl, std::string_view lead, int index) {
    return written ? std::string(lead) + labels[index] + ": " : Through(tmpl, labels[index]);
  };
  std::vector<std::string> out = {
      "LISTING OF SONGS THAT MATCH THE FOLLOWING:",
      written ? " " : "",
      "  CATALOG NUMBER: " + c(slot::kCatalogNumber),
      "           TITLE: " + c(slot::kTitle),
      "          ARTIST: " + c(slot::kArtist),
      "   YEAR RELEASED: " + c(slot::kYearReleased),
      "            " + labels[label::kNote] + ": " + c(slot::kNote),
      "           VALUE: " + c(slot::kValue),
  };
  if (storage::AdvancedLevel(levelCode)) {
    out.push_back(label("          \\    \\: ", "          ", label::kWriter) + c(slot::kWriter));
    out.push_back(label("        \\      \\: ", "        ", label::kProducer) + c(slot::kProducer));
    out.push_back(label("           \\   \\: ", "           ", label::kOther) + c(slot::kOther));
    out.push_back(label("            \\  \\: ", "            ", label::kType) + c(slot::kType));
    out.push_back(label("   \\           \\: ", "   ", label::kHighestChart) +
                  c(slot::kHighestChart));
    out.push_back(label("  \\            \\: ", "  ", label::kYearEndChart) +
                  c(slot::kYearEndChart));
    out.push_back(label("           \\   \\: ", "           ", label::kLabel) + c(slot::kLabel));
    out.push_back(label("       \\       \\: ", " ", label::kMfgrCatalogNumber) +
                  c(slot::kMfgrCatalogNumber));
    out.push_back(label("      \\        \\: ", "      ", label::kPressingNumber) +
                  c(slot::kPressingNumber));
  }
  if (storage::ProfessionalLevel(levelCode)) {
    out.push_back("            TIME: " + c(slot::kTime));
    out.push_back("           INTRO: " + c(slot::kIntro));
    out.push_back("           OUTRO: " + c(slot::kOutro));
    out.push_back("        ROTATION: " + c(slot::kRotation));
    out.push_back("     LAST PLAYED: " + c(slot::kLastPlayed));
    out.push_back(label("        \\      \\: ", "        ", label::kLocation) + c(slot::kLocation));
  }
  out.insert(out.end(), 4, "");
  return out;
}

std::vector<std::string> PrintedBlockLines(const EntryReport& e) {
  const Fields t(e.fields);
  const FieldLabels& l = e.labels;
  std::string numberLine = "   CATALOG NUMBER: " + t(slot::kCatalogNumber) +
                           "     ENTRY NUMBER: " + PlainNumber(e.entryNumber);
  if (NumericValue(t(slot::kValue)) > 0) numberLine += "    VALUE: $" + t(slot::kValue);
  std::vector<std::string> out = {
      t(slot::kTitle) + " - " + t(slot::kArtist),
      "",
      "    YEAR RELEASED: " + t(slot::kYearReleased) + Through("     \\  \\: ", l[label::kNote]) +
          Width(std::string(e.storedNote), kNoteWidth),
      numberLine,
  };
  if (storage::AdvancedLevel(e.levelCode)) {
    out.push_back("     " + l[label::kWriter] + ": " + t(slot::kWriter));
    out.push_back("   " + l[label::kProducer] + ": " + t(slot::kProducer));
    out.push_back("      " + l[label::kOther] + ": " + t(slot::kOther) + "    " + l[label::kType] +
                  ": " + t(slot::kType));
    out.push_back("      " + l[label::kLabel] + ": " + t(slot::kLabel) + "    " +
                  l[label::kMfgrCatalogNumber] + ": " + t(slot::kMfgrCatalogNumber));
    out.push_back(" " + l[label::kPressingNumber] + ": " + t(slot::kPressingNumber) + "     " +
                  l[label::kHighestChart] + ": " + t(slot::kHighestChart) + "   " +
                  l[label::kYearEndChart] + ": " + t(slot::kYearEndChart));
  }
  if (storage::ProfessionalLevel(e.levelCode)) {
    out.push_back("       TIME: " + t(slot::kTime) + "                   INTRO: " +
                  t(slot::kIntro) + "          OUTRO: " + t(slot::kOutro));
    out.push_back("   ROTATION: " + t(slot::kRotation) +
                  "      LAST PLAYED: " + t(slot::kLastPlayed) +
                  Through("    \\      \\: ", l[label::kLocation]) + t(slot::kLocation));
  }
  out.push_back(Separator());
  return out;
}

namespace {

// The lines of the written block, numbered `number`, each handed to `put`
// as the pieces it is made of, which are valid during that call alone.
template <typename Put>
void ForEachWrittenLine(const EntryReport& e, std::string_view number, Put put) {
  const Fields f(e.fields);
  auto t = [&f](int slot) { return std::string_view(f(slot)); };
  auto l = [&e](int index) { return std::string_view(e.labels[static_cast<size_t>(index)]); };
  put({t(slot::kTitle), " - ", t(slot::kArtist)});
  put({" "});
  put({"   YEAR RELEASED: ", t(slot::kYearReleased), "     ", l(label::kNote), ": ",
       t(slot::kNote)});
  put({"  CATALOG NUMBER: ", t(slot::kCatalogNumber), "    ENTRY NUMBER: ", number,
       "          VALUE: $", t(slot::kValue)});
  if (storage::AdvancedLevel(e.levelCode)) {
    put({"     ", l(label::kWriter), ": ", t(slot::kWriter)});
    put({"   ", l(label::kProducer), ": ", t(slot::kProducer)});
    put({"      ", l(label::kOther), ": ", t(slot::kOther), "          ", l(label::kType), ": ",
         t(slot::kType)});
    put({"      ", l(label::kLabel), ": ", t(slot::kLabel), "     ", l(label::kMfgrCatalogNumber),
         ": ", t(slot::kMfgrCatalogNumber)});
    put({" ", l(label::kPressingNumber), ": ", t(slot::kPressingNumber), "       ",
         l(label::kHighestChart), ": ", t(slot::kHighestChart), "  ", l(label::kYearEndChart), ": ",
         t(slot::kYearEndChart)});
  }
  if (storage::ProfessionalLevel(e.levelCode)) {
    put({"       TIME: ", t(slot::kTime), "                   INTRO: ", t(slot::kIntro),
         "         OUTRO: ", t(slot::kOutro)});
    put({"   ROTATION: ", t(slot::kRotation), "      LAST PLAYED: ", t(slot::kLastPlayed), "   ",
         l(label::kLocation), ": ", t(slot::kLocation)});
  }
  put({kSeparator});
}

// How WriteFoundRecords hands an entry on, to be formed where the report
// is written: its number, its form (the written block, or the entry line
// of LINE - DSK) and copies of its records of the data files the level
// has (none of a file the level lacks).
struct FoundEntry {
  double number = 0;
  bool line = false;
  std::array<size_t, 3> sizes{};
  std::array<uint8_t, storage::catalog::kRecordLength> catalog;
  std::array<uint8_t, storage::advanced::kRecordLength> advanced;
  std::array<uint8_t, storage::professional::kRecordLength> professional;

  FoundEntry(double n, bool lineForm, const EntryRecords& records) : number(n), line(lineForm) {
    Keep(0, records.catalog, catalog);
    Keep(1, records.advanced, advanced);
    Keep(2, records.professional, professional);
  }
  // A copy takes the records' bytes alone: at the lower levels most of the
  // room is never filled, and every report item is copied once more where
  // it is gathered.
  FoundEntry(const FoundEntry& o) : number(o.number), line(o.line), sizes(o.sizes) {
    std::memcpy(catalog.data(), o.catalog.data(), sizes[0]);
    std::memcpy(advanced.data(), o.advanced.data(), sizes[1]);
    std::memcpy(professional.data(), o.professional.data(), sizes[2]);
  }
  FoundEntry& operator=(const FoundEntry& o) {
    if (this != &o) {
      number = o.number;
      line = o.line;
      sizes = o.sizes;
      std::memcpy(catalog.data(), o.catalog.data(), sizes[0]);
      std::memcpy(advanced.data(), o.advanced.data(), sizes[1]);
      std::memcpy(professional.data(), o.professional.data(), sizes[2]);
    }
    return *this;
  }
  // The records in page order.
  std::array<std::span<const uint8_t>, 3> Records() const {
    return {std::span<const uint8_t>(catalog.data(), sizes[0]),
            std::span<const uint8_t>(advanced.data(), sizes[1]),
            std::span<const uint8_t>(professional.data(), sizes[2])};
  }

 private:
  template <size_t N>
  void Keep(size_t page, std::span<const uint8_t> record, std::array<uint8_t, N>& into) {
    sizes[page] = std::min(record.size(), N);
    if (sizes[page] > 0) std::memcpy(into.data(), record.data(), sizes[page]);
  }
};

// The written block of one catalog's labels and level, laid out once so
// that a report to a file, which writes it for every match, only copies
// text and fields into place: its pieces in order, each text that every
// block has (line ends included), a field's text or the entry number.
class WrittenBlockPlan {
 public:
  WrittenBlockPlan(const FieldLabels& labels, int levelCode) {
    // The layout is followed with stand-ins for what differs from entry to
    // entry, told from the rest of its text by where they lie.
    FieldTexts standIns;
    for (const FieldDef& f : AllFields()) standIns[f.slot].assign(size_t(f.record.width), ' ');
    const char number = 0;
    const std::string_view numberStandIn(&number, 0);
    ForEachWrittenLine(EntryReport{standIns, {}, labels, levelCode, 0}, numberStandIn,
                       [&](std::initializer_list<std::string_view> pieces) {
                         for (std::string_view p : pieces) {
                           if (p.data() == numberStandIn.data()) {
                             pieces_.push_back({Piece::Number});
                             continue;
                           }
                           const FieldDef* f = nullptr;
                           for (const FieldDef& d : AllFields())
                             if (p.data() == standIns[d.slot].data()) f = &d;
                           if (f) {
                             pieces_.push_back({Piece::Field, f});
                             size_ += p.size();
                           } else {
                             AddText(p);
                           }
                         }
                         AddText("\n");
                       });
  }

  // Forms the block of the entry numbered `number` from its records, the
  // data files' in page order, into `out`. Returns false, having put
  // nothing, when the block would not be plain ASCII: such a block is
  // formed line by line.
  bool Form(std::span<const std::span<const uint8_t>, 3> records, std::string_view number,
            LineOut& out) const {
    if (!plain_) return false;
    char* const start = out.Room(size_ + number.size());
    char* at = start;
    bool plain = true;
    for (const Piece& p : pieces_) {
      switch (p.kind) {
        case Piece::Text:
          std::memcpy(at, text_.data() + p.at, p.size);
          at += p.size;
          break;
        case Piece::Field:
          plain &= LoadedText(*p.field, records[size_t(p.field->page - 1)], at);
          at += p.field->record.width;
          break;
        case Piece::Number:
          std::memcpy(at, number.data(), number.size());
          at += number.size();
          break;
      }
    }
    out.Keep(plain ? at : start);
    return plain;
  }

 private:
  struct Piece {
    enum Kind { Text, Field, Number } kind;
    const FieldDef* field = nullptr;
    size_t at = 0, size = 0;  // of a text, in text_
  };
  void AddText(std::string_view text) {
    // The line end is the one character below 32 that a block holds.
    if (text != "\n" && !IsPlainAscii(text)) plain_ = false;
    if (pieces_.empty() || pieces_.back().kind != Piece::Text)
      pieces_.push_back({Piece::Text, nullptr, text_.size(), 0});
    text_ += text;
    pieces_.back().size += text.size();
    size_ += text.size();
  }

  std::string text_;
  std::vector<Piece> pieces_;
  size_t size_ = 0;  // without the number
  bool plain_ = true;
};

// Forms the report of an entry from what WriteFoundRecords hands on, with
// the field texts that loading the entry would set. The labels and the
// level are those of the catalog the report is opened for.
LineFormatter<FoundEntry> EntryFormer(const FieldLabels& labels, int levelCode) {
  return [labels, levelCode, plan = WrittenBlockPlan(labels, levelCode), fields = FieldTexts{}](
             const FoundEntry& found, LineOut& out) mutable {
    const double entry = found.number;
    const std::string number = PlainNumber(entry);
    const std::array<std::span<const uint8_t>, 3> records = found.Records();
    const bool line = found.line;
    if (!line && plan.Form(records, number, out)) return;
    for (const FieldDef& f : AllFields()) {
      const std::span<const uint8_t> rec = records[size_t(f.page - 1)];
      if (rec.empty())
        fields[f.slot].clear();
      else
        LoadedText(f, rec, fields[f.slot]);
    }
    if (line) {
      out.Line({EntryLine(fields)});
      return;
    }
    const std::string_view note = storage::TextView(records[0], storage::catalog::kNote);
    ForEachWrittenLine(
        EntryReport{fields, note, labels, levelCode, entry}, number,
        [&out](std::initializer_list<std::string_view> pieces) { out.Line(pieces); });
  };
}

}  // namespace

std::vector<std::string> WrittenBlockLines(const EntryReport& e) {
  std::vector<std::string> out;
  ForEachWrittenLine(e, PlainNumber(e.entryNumber),
                     [&out](std::initializer_list<std::string_view> pieces) {
                       std::string& line = out.emplace_back();
                       for (std::string_view p : pieces) line.append(p);
                     });
  return out;
}

std::string EntryLine(const FieldTexts& fields) {
  const Fields t(fields);
  return t(slot::kTitle).substr(0, 33) + " - " + t(slot::kArtist).substr(0, 30) + "   " +
         t(slot::kCatalogNumber);
}

std::string TotalLine(double total) { return FormatUsing(kTotalTemplate, {total}); }

std::optional<std::string> ReportFileName(std::string_view typed) {
  if (typed.find('.') != std::string_view::npos) return std::nullopt;
  // No file name may hold a control character (F10 types an Esc).
  for (char c : typed)
    if (static_cast<unsigned char>(c) < 32 || c == 127) return std::nullopt;
  std::string name =
      typed.empty() ? std::string(kDefaultReportFile) : storage::UpperName(typed) + ".DOC";
  // A drive letter and up to eight characters, or up to eight without one.
  size_t limit = name.size() > 1 && name[1] == ':' ? 14 : 12;
  if (name.size() > limit) return std::nullopt;
  return name;
}

void ToggleOutputMode(Session& s) {
  s.keyboard.DiscardOne();
  s.search.outputMode = NextOutputMode(s.search.outputMode);
  s.Reverse();
  s.console.Locate(25, 21);
  s.console.PrintUsing("\\        \\", {std::string(OutputModeName(s.search.outputMode))});
  s.Normal();
}

void ReportStart(Session& s) {
  switch (s.search.outputMode) {
    case OutputMode::Disk:
    case OutputMode::LineDsk: WriteCriteriaHeader(s); break;
    case OutputMode::Continuous:
    case OutputMode::Single:
    case OutputMode::LineCp: PrintCriteriaHeader(s); break;
    case OutputMode::Monitor: s.search.printerLineCount = 0; break;
  }
}

void EndReportFile(Session& s) {
  RaiseReportFailure(s);
  // A search for deleted entries that found nothing has no report file
  // unless an earlier report left one open; then there is nothing to end.
  if (s.search.outputMode == OutputMode::Disk && s.files.IsOpen(storage::kReportHandle))
    s.files.WriteLine(storage::kReportHandle, TotalLine(s.load.valueTotal));
  FlushReport(s);
}

void ReportEnd(Session& s) {
  switch (s.search.outputMode) {
    case OutputMode::Continuous:
    case OutputMode::Single:
      s.printer.Line("");
      s.printer.Line(TotalLine(s.load.valueTotal));
      s.printer.FormFeed();
      break;
    case OutputMode::LineCp: s.printer.FormFeed(); break;
    case OutputMode::Disk:
    case OutputMode::Monitor:
    case OutputMode::LineDsk: break;
  }
  // Whatever the search printed is a complete job once it ends.
  s.printer.EndJob();
}

void RaiseReportFailure(Session& s) { s.files.RaiseWriteFailure(storage::kReportHandle); }

void FlushReport(Session& s) { s.files.FlushText(storage::kReportHandle); }

void ReportMatch(Session& s, double n) {
  switch (s.search.outputMode) {
    case OutputMode::Continuous:
    case OutputMode::Single:
    case OutputMode::LineCp: PrintEntry(s, n); break;
    case OutputMode::Disk:
    case OutputMode::LineDsk: WriteEntry(s, n); break;
    case OutputMode::Monitor: break;
  }
}

void PrintCriteriaHeader(Session& s) {
  std::vector<std::string> lines =
      CriteriaHeaderLines(s.search.criteria, s.shell.fieldLabels, s.shell.levelCode, false);
  s.search.printerLineCount = static_cast<int>(lines.size());
  PrintLines(s, lines);
}

void WriteCriteriaHeader(Session& s) {
  OpenReportFile(s);
  WriteLines(s,
             CriteriaHeaderLines(s.search.criteria, s.shell.fieldLabels, s.shell.levelCode, true));
  // Known to be on the disk before the scan begins; the file is put in
  // place only when it is looked at or done.
  s.files.WriteOutText(storage::kReportHandle);
}

void PrintEntry(Session& s, double n) {
  LoadEntry(s, n);
  if (s.search.outputMode == OutputMode::LineCp) {
    PrintEntryLine(s);
  } else {
    PrintEntryBlock(s);
  }
}

void PrintEntryBlock(Session& s) {
  std::vector<std::string> lines = PrintedBlockLines(LoadedEntry(s));
  PrintLines(s, lines);
  s.search.printerLineCount += static_cast<int>(lines.size());
  if (BlockFillsSheet(s.shell.levelCode, s.search.printerLineCount)) PageBreak(s);
}

void WriteEntry(Session& s, double n) {
  EnsureReportFile(s);
  LoadEntry(s, n);
  const bool advanced = s.shell.advancedLevel(), professional = s.shell.professionalLevel();
  WriteFoundRecords(
      s, s.search.reportedEntry,
      {s.files.Buffer(storage::kCatalogHandle),
       advanced ? s.files.Buffer(storage::kAdvancedHandle) : std::span<const uint8_t>{},
       professional ? s.files.Buffer(storage::kSharedHandle) : std::span<const uint8_t>{}});
}

void WriteFoundRecords(Session& s, double n, const EntryRecords& records) {
  // The lines are formed where the report is written, from a copy of the
  // records (see EntryFormer).
  s.files.WriteFormed(storage::kReportHandle,
                      FoundEntry(n, s.search.outputMode == OutputMode::LineDsk, records));
}

void PageBreak(Session& s) {
  s.printer.FormFeed();
  if (!PrinterPagesWithFeedAlone(s.search.outputMode)) {
    Console& c = s.console;
    c.PrintAt(21, 1, "Put a new sheet of page in the printer.");
    c.PrintAt(22, 1, "Push any key to continue... ");
    s.keyboard.WaitChar();
    c.Blank(21, 1, 38);
    c.Blank(22, 1, 38);
  }
  s.search.printerLineCount = 0;
}

void OpenReportFile(Session& s) {
  Console& c = s.console;
  std::optional<std::string> name;
  while (!name) {
    c.Blank(10, 50, 29);
    c.Blank(11, 50, 29);
    c.PrintAt(10, 50, "Enter drive and file name to");
    c.PrintAt(11, 50, "use for this report: ");
    c.Locate(11, 71);
    name = ReportFileName(s.keyboard.ReadLine());
  }
  s.files.Close(storage::kReportHandle);
  s.files.OpenText(storage::kReportHandle, *name);
  s.files.FormLinesWith<FoundEntry>(storage::kReportHandle,
                                    EntryFormer(s.shell.fieldLabels, s.shell.levelCode));
  c.PrintAt(13, 50, "File name: " + *name + " accepted.");
  DrawPage1(s);
}

}  // namespace vellora
