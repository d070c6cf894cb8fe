// Report output: the layouts line by line, the printer's paging, the report
// file prompt and whole reports of one match in each output mode.
#include "search/report.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

#include "harness/catalog_seed.h"
#include "harness/harness.h"
#include "harness/session_rig.h"
#include "platform/cp437.h"
#include "session/fields.h"
#include "session/session.h"
#include "storage/codec.h"
#include "storage/layout.h"

namespace vellora {
namespace {

// Cuts as well as fills: resize drops what lies beyond n, so Pad("LP", 15) gains thirteen blanks
// while a text longer than n would lose its end. Every text given here fits its width.
std::string Pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

// Ends every line, the last one too, with a newline, which is how the printer text and the report
// file look. An empty list gives an empty string.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// The separator that closes each block. It stands above the block layouts because constants in one
// source file are initialised from top to bottom, and a layout built earlier would copy an empty
// string.
const std::string kDashes(79, '-');

// ---------------------------------------------------------------------------
// The entry the block tests print: every field shorter than its field, so
// the blanks that fill each one out are part of the expected lines.

const std::string kCatalog = Pad("LP-1001", 8);
const std::string kTitle = Pad("ABBEY ROAD", 40);
const std::string kArtist = Pad("THE BEATLES", 35);
const std::string kYear = "1969";
// The two notes differ on purpose: the printed block takes the stored note and the written block
// the note field of the form. With equal texts a mix-up of the two would pass unseen.
const std::string kFormNote = Pad("FORM NOTE", 35);
const std::string kStoredNote = Pad("STORED NOTE", 35);
const std::string kValue = Pad("25.50", 8);
const std::string kWriter = Pad("LENNON", 30);
const std::string kProducer = Pad("MARTIN", 30);
const std::string kOther = Pad("STRINGS", 40);
const std::string kType = Pad("LP", 15);
const std::string kHighest = Pad("1", 5);
const std::string kYearEnd = Pad("3", 5);
const std::string kLabel = Pad("APPLE", 15);
const std::string kMfgr = Pad("PCS 7088", 15);
const std::string kPressing = Pad("A1", 15);
const std::string kTime = "47:03";
const std::string kIntro = Pad("0:05", 5);
const std::string kOutro = Pad("0:20", 5);
const std::string kRotation = Pad("HEAVY", 12);
const std::string kLastPlayed = "01/02/90";
const std::string kLocation = Pad("SHELF 3", 10);

// Builds a fresh copy on each call, so a test can change one field, as the value test does,
// without touching the others' expectations.
FieldTexts EntryFields() {
  FieldTexts f{};
  f[slot::kCatalogNumber] = kCatalog;
  f[slot::kTitle] = kTitle;
  f[slot::kArtist] = kArtist;
  f[slot::kYearReleased] = kYear;
  f[slot::kNote] = kFormNote;
  f[slot::kValue] = kValue;
  f[slot::kWriter] = kWriter;
  f[slot::kProducer] = kProducer;
  f[slot::kOther] = kOther;
  f[slot::kType] = kType;
  f[slot::kHighestChart] = kHighest;
  f[slot::kYearEndChart] = kYearEnd;
  f[slot::kLabel] = kLabel;
  f[slot::kMfgrCatalogNumber] = kMfgr;
  f[slot::kPressingNumber] = kPressing;
  f[slot::kTime] = kTime;
  f[slot::kIntro] = kIntro;
  f[slot::kOutro] = kOutro;
  f[slot::kRotation] = kRotation;
  f[slot::kLastPlayed] = kLastPlayed;
  f[slot::kLocation] = kLocation;
  return f;
}

// Changes the one label the tests vary and leaves the rest at their defaults, so a difference in
// the output can only come from the writer's label.
FieldLabels WithWriter(std::string writer) {
  FieldLabels l = DefaultFieldLabels();
  l[label::kWriter] = std::move(writer);
  return l;
}

// The level codes as the session holds them. They are not consecutive, so a loop over levels has
// to name them and cannot count from one to the next.
constexpr int kCollector = 1, kAdvanced = 3, kProfessional = 5;

// ---------------------------------------------------------------------------
// A session on a temporary directory whose keyboard serves keys typed ahead
// and, when none is left, asks the test's `onWait` for the next one, so a
// test can look at the screen while the program waits.

class ScriptedKeys : public Frontend {
 public:
  // Nothing is drawn. The tests read the console's cells directly through Bench::Text and
  // Bench::console.
  void Present(const Console&, bool) override {}
  // Serves the queue only and never calls onWait, so code that merely polls sees "no key" once the
  // queue is empty.
  std::optional<RawKey> PollKey() override {
    if (ahead.empty()) return std::nullopt;
    RawKey k = ahead.front();
    ahead.pop_front();
    return k;
  }
  // Does not look at the queue. A wait is counted before anything else, so `waits` tells how often
  // the program really stopped for a key. Without an onWait it throws, which fails the test at
  // once where a blocking wait would hang it.
  RawKey WaitKey(const Console&) override {
    ++waits;
    if (!onWait) throw std::runtime_error("the program waited for a key nobody gives");
    return onWait();
  }
  void Bell() override {}

  std::deque<RawKey> ahead;
  // Runs while the program is stopped at a prompt, so it can record the screen and the printer
  // before returning the key that lets the program go on.
  std::function<RawKey()> onWait;
  int waits = 0;
};

// Puts a whole session behind a few helpers. Tests set the session's state through `s`, feed input
// through `keys`, call one report function and then compare files, printer text and screen with
// the expected lines. Each Bench has its own rig, so no printed text or line count carries over
// from one case to the next.
class Bench {
 public:
  Bench()
      : rig_(keys, test::RigOptions{.pageCount = kMaxPages, .dir = {}, .prefix = "vellora-report"}),
        s(rig_.session()) {
    // As on the search screen: form page 1 drawn and in view.
    rig_.console().Screen(1, 1);
    s.form.pageDrawn[1] = 1;
  }

  void TypeAhead(std::string_view notation) {
    for (const RawKey& k : test::ParseKeys(notation)) keys.ahead.push_back(k);
  }
  // A file's bytes, with the report file's gathered lines written out first.
  std::string File(const std::string& name) {
    // Done whatever file is asked for, and also when no report file is open, so callers need not
    // know which file is being gathered.
    rig_.files().FlushText(storage::kReportHandle);
    std::vector<uint8_t> bytes = rig_.FileBytes(name);
    // A file that does not exist reads as an empty string here, as the Monitor case of the
    // whole-report test relies on. Use Exists to tell an empty file from an absent one.
    return std::string(bytes.begin(), bytes.end());
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(rig_.dir() / name); }
  // Delivered print jobs and the one still pending.
  std::string PrinterText() { return File("PRINTER.TXT") + rig_.printer().pending(); }
  // Row and column count from 1, as in the program's own screen positions, hence the column - 1.
  // The page read is the active one, and blanks are kept, so expected texts must include them.
  std::string Text(int row, int column, int count) const {
    return rig_.console()
        .RowText(rig_.console().activePage(), row)
        .substr(static_cast<size_t>(column - 1), static_cast<size_t>(count));
  }
  const Console& console() const { return rig_.console(); }
  // The order is whatever the directory iterator gives, which is unspecified; sort before
  // comparing. Only the upper-case extension is matched.
  std::vector<std::string> DocFiles() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(rig_.dir()))
      if (e.path().extension() == ".DOC") out.push_back(e.path().filename().string());
    return out;
  }

  // Entries 1..count of a COLLECTOR catalog, each holding the block entry's
  // page-1 fields, with the form note as the stored note: the data file
  // alone, left open as the search has it.
  void StoreEntries(int count) {
    test::CatalogSeed c;
    // All entries are alike, so expected text can be repeated per entry and only the entry number
    // in a block differs. The form note goes into the record, which is why the whole-report
    // constants show kFormNote even in the printed layout.
    c.entries.assign(size_t(count), test::EntrySeed{.title = kTitle,
                                                    .artist = kArtist,
                                                    .year = kYear,
                                                    .note = kFormNote,
                                                    .value = kValue,
                                                    .number = kCatalog});
    c.control = false;
    c.WriteTo(rig_.dir());
    // Left open under the catalog handle because the report functions read the entries through it.
    rig_.files().OpenRecord(storage::kCatalogHandle, "MUSIC.DAT", storage::catalog::kRecordLength);
  }

  // The block entry as if it had just been loaded.
  void LoadFixture(int levelCode, double entry) {
    // Touches session state only and stores no record, so it suits functions that print what is
    // already loaded, such as PrintEntryBlock. ReportMatch and WriteEntry take an entry number and
    // need stored records.
    s.shell.levelCode = levelCode;
    s.load.fieldText = EntryFields();
    s.load.storedNote = kStoredNote;
    s.search.reportedEntry = entry;
  }

  // Declared before rig_, which is given a reference to it in the constructor. Members are built
  // in declaration order and destroyed in reverse, so the keyboard exists for the whole life of
  // the session.
  ScriptedKeys keys;

 private:
  test::SessionRig rig_;

 public:
  // Bound to the rig's session, so it has to follow rig_ in the class. That is why a second public
  // section comes after the private one.
  Session& s;
};

RawKey AnyKey() { return RawKey{RawKey::Kind::Char, 'x'}; }

// ---------------------------------------------------------------------------
// F2 cycle

TEST(OutputModeToggle, SixPressesCycleThroughEveryModeInTheKeyLine) {
  Bench b;
  // Two different colours, neither of them zero, so that the swapped pair, 1 on 7, can be told
  // from the normal pair in the cell checks below.
  b.s.shell.foreground = 7;
  b.s.shell.background = 1;
  // Draws the key line as the search screen would have it, since the toggle is expected to redraw
  // only the mode's name within it.
  b.s.Reverse();
  b.s.console.PrintAt(25, 15, " F2 - MONITOR    ");
  b.s.Normal();
  // The order matters: one Bench runs through the whole list, each press starting from the mode
  // the last one left. A new session starts at MONITOR, so the sixth press must come back to it.
  const std::vector<std::pair<OutputMode, std::string>> cycle = {
      {OutputMode::Continuous, " F2 - CONTINUOUS "}, {OutputMode::Single, " F2 - SINGLE     "},
      {OutputMode::Disk, " F2 - DISK       "},       {OutputMode::LineCp, " F2 - LINE - CP  "},
      {OutputMode::LineDsk, " F2 - LINE - DSK "},    {OutputMode::Monitor, " F2 - MONITOR    "},
  };
  for (const auto& [mode, keyLine] : cycle) {
    SCOPED_TRACE(keyLine);
    // A key waiting in the queue when the mode changes; the last check of the loop expects it to
    // be gone.
    b.TypeAhead("q");
    ToggleOutputMode(b.s);
    EXPECT_EQ(b.s.search.outputMode, mode);
    EXPECT_EQ(b.Text(25, 15, 17), keyLine);
    // The name's field is drawn in the reverse colours, all ten columns.
    for (int col = 21; col <= 30; ++col) {
      // The text starts in column 15 and " F2 - " takes six columns, so the name begins in column
      // 21. The longest name, CONTINUOUS, fills all ten columns to 30; shorter names must blank
      // out the rest.
      Cell c = b.console().CellAt(b.console().activePage(), 25, col);
      EXPECT_EQ(c.fg, 1) << col;
      EXPECT_EQ(c.bg, 7) << col;
    }
    // The reverse colours must not stay set, or whatever is drawn next would come out reversed.
    EXPECT_EQ(b.console().foreground(), 7);
    EXPECT_EQ(b.console().background(), 1);
    // The key typed ahead was discarded.
    EXPECT_TRUE(b.keys.ahead.empty());
  }
}

// ---------------------------------------------------------------------------
// Criteria header

SearchCriteria AllCriteria() {
  SearchCriteria c;
  // A criterion counts as in force unless its text begins with a blank. An empty text would also
  // be marked in force, because text[0] is then the terminating null, so every text passed here
  // has at least one character.
  auto set = [&](int slot, std::string text) { c.bySlot[slot] = {text, text[0] != ' '}; };
  set(slot::kCatalogNumber, "LP-1");
  set(slot::kTitle, "ROAD");
  set(slot::kArtist, " BEATLES");  // not in force, still listed as typed
  set(slot::kYearReleased, "19");
  set(slot::kNote, "MONO");
  set(slot::kValue, "10");
  set(slot::kWriter, "LENNON");
  set(slot::kProducer, "MARTIN");
  set(slot::kOther, "HORNS");
  set(slot::kType, "LP");
  set(slot::kHighestChart, "10");
  set(slot::kYearEndChart, "5");
  set(slot::kLabel, "APPLE");
  set(slot::kMfgrCatalogNumber, "PCS");
  set(slot::kPressingNumber, "A1");
  set(slot::kTime, "3:");
  set(slot::kIntro, "0:0");
  set(slot::kOutro, "0:2");
  set(slot::kRotation, "HEAVY");
  set(slot::kLastPlayed, "90");
  set(slot::kLocation, "SHELF");
  return c;
}

const std::vector<std::string> kPrintedHeaderProfessional = {
    "LISTING OF SONGS THAT MATCH THE FOLLOWING:",
    "",
    "  CATALOG NUMBER: LP-1",
    "           TITLE: ROAD",
    "          ARTIST:  BEATLES",
    "   YEAR RELEASED: 19",
    "            NOTE: MONO",
    "           VALUE: 10",
    "          WRITER: LENNON",
    "        PRODUCER: MARTIN",
    "           OTHER: HORNS",
    "            TYPE: LP",
    "   HIGHEST CHART: 10",
    "  YEAR END CHART: 5",
    "           LABEL: APPLE",
    "       MFGR. CAT: PCS",
    "      PRESSING #: A1",
    "            TIME: 3:",
    "           INTRO: 0:0",
    "           OUTRO: 0:2",
    "        ROTATION: HEAVY",
    "     LAST PLAYED: 90",
    "        LOCATION: SHELF",
    "",
    "",
    "",
    "",
};

// Same order of lines as the printed header. It differs in the second line, which holds one blank,
// and in the longer label for the manufacturer's number.
const std::vector<std::string> kWrittenHeaderProfessional = {
    "LISTING OF SONGS THAT MATCH THE FOLLOWING:",
    " ",
    "  CATALOG NUMBER: LP-1",
    "           TITLE: ROAD",
    "          ARTIST:  BEATLES",
    "   YEAR RELEASED: 19",
    "            NOTE: MONO",
    "           VALUE: 10",
    "          WRITER: LENNON",
    "        PRODUCER: MARTIN",
    "           OTHER: HORNS",
    "            TYPE: LP",
    "   HIGHEST CHART: 10",
    "  YEAR END CHART: 5",
    "           LABEL: APPLE",
    " MFGR. CATALOG #: PCS",
    "      PRESSING #: A1",
    "            TIME: 3:",
    "           INTRO: 0:0",
    "           OUTRO: 0:2",
    "        ROTATION: HEAVY",
    "     LAST PLAYED: 90",
    "        LOCATION: SHELF",
    "",
    "",
    "",
    "",
};

// The first `kept` lines of a header, then its four empty lines.
std::vector<std::string> Cut(const std::vector<std::string>& header, size_t kept) {
  // 8 keeps everything to VALUE for COLLECTOR and 17 everything to PRESSING # for ADVANCED. The
  // four empty lines are added back because the cut takes them off with the rest.
  std::vector<std::string> out(header.begin(), header.begin() + kept);
  out.insert(out.end(), 4, "");
  return out;
}

// `at` counts from 0 and must lie within the list. Both layouts are passed by value, so the shared
// constants stay as they are.
std::vector<std::string> Replaced(std::vector<std::string> lines, size_t at, std::string line) {
  lines[at] = std::move(line);
  return lines;
}

TEST(CriteriaHeader, ListsTheCriteriaOfTheLevelsPagesInBothForms) {
  struct Case {
    const char* name;
    int level;
    bool written;
    FieldLabels labels;
    std::vector<std::string> expected;
  };
  const FieldLabels defaults = DefaultFieldLabels();
  // In a header the writer stands at index 8: two heading lines, then the six criteria of the
  // first page at 2 to 7. COLLECTOR does not show it, so the label cases use ADVANCED, the lowest
  // level that does.
  const std::vector<Case> cases = {
      {"printed COLLECTOR", kCollector, false, defaults, Cut(kPrintedHeaderProfessional, 8)},
      {"printed ADVANCED", kAdvanced, false, defaults, Cut(kPrintedHeaderProfessional, 17)},
      {"printed PROFESSIONAL", kProfessional, false, defaults, kPrintedHeaderProfessional},
      {"written COLLECTOR", kCollector, true, defaults, Cut(kWrittenHeaderProfessional, 8)},
      {"written ADVANCED", kAdvanced, true, defaults, Cut(kWrittenHeaderProfessional, 17)},
      {"written PROFESSIONAL", kProfessional, true, defaults, kWrittenHeaderProfessional},
      // A three-character label fills its template field in print and keeps
      // its own length in the file.
      {"printed custom writer", kAdvanced, false, WithWriter("MIX"),
       Replaced(Cut(kPrintedHeaderProfessional, 17), 8, "          MIX   : LENNON")},
      {"written custom writer", kAdvanced, true, WithWriter("MIX"),
       Replaced(Cut(kWrittenHeaderProfessional, 17), 8, "          MIX: LENNON")},
      // A long label is cut to its field in print only.
      {"printed long writer", kAdvanced, false, WithWriter("COMPOSER"),
       Replaced(Cut(kPrintedHeaderProfessional, 17), 8, "          COMPOS: LENNON")},
      {"written long writer", kAdvanced, true, WithWriter("COMPOSER"),
       Replaced(Cut(kWrittenHeaderProfessional, 17), 8, "          COMPOSER: LENNON")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CriteriaHeaderLines(AllCriteria(), c.labels, c.level, c.written), c.expected);
  }
}

// Checks the alignment rule by itself, apart from the full texts: whatever the label, the colon
// stands in column 17.
TEST(CriteriaHeader, PrintedLabelsEndInColumn16) {
  for (const FieldLabels& labels : {DefaultFieldLabels(), WithWriter("MIX")}) {
    std::vector<std::string> lines =
        CriteriaHeaderLines(AllCriteria(), labels, kProfessional, false);
    // Indexes 2 to 22 are the 21 criteria, between the two heading lines and the four empty ones.
    for (size_t i = 2; i < 23; ++i) {
      SCOPED_TRACE(lines[i]);
      EXPECT_EQ(lines[i].substr(16, 2), ": ");
      // Index 15 is column 16. The default labels must end exactly there, but MIX leaves three of
      // its six columns blank before the colon, so this check cannot hold for it.
      if (labels == DefaultFieldLabels()) {
        EXPECT_NE(lines[i][15], ' ');
      }
    }
  }
}

TEST(CriteriaHeader, PrintingSetsTheLineCountOfTheLevel) {
  for (auto [level, count] : {std::pair{kCollector, 12}, {kAdvanced, 21}, {kProfessional, 27}}) {
    SCOPED_TRACE(level);
    Bench b;
    b.s.shell.levelCode = level;
    b.s.search.criteria = AllCriteria();
    // A leftover count from earlier printing. The header must replace it, not add to it: COLLECTOR
    // has to end at 12 and not at 52.
    b.s.search.printerLineCount = 40;
    PrintCriteriaHeader(b.s);
    EXPECT_EQ(b.s.search.printerLineCount, count);
    const std::vector<std::string>& pro = kPrintedHeaderProfessional;
    // The count covers the four empty lines, which Cut adds itself, so 12 becomes 8 kept lines and
    // 21 becomes 17. At 27 the full header is compared.
    EXPECT_EQ(b.PrinterText(), Joined(count == 27 ? pro : Cut(pro, count - 4)));
  }
}

// ---------------------------------------------------------------------------
// Entry blocks

const std::vector<std::string> kPrintedBlockProfessional = {
    kTitle + " - " + kArtist,
    "",
    "    YEAR RELEASED: 1969     NOTE: " + kStoredNote,
    "   CATALOG NUMBER: " + kCatalog + "     ENTRY NUMBER: 12    VALUE: $" + kValue,
    "     WRITER: " + kWriter,
    "   PRODUCER: " + kProducer,
    "      OTHER: " + kOther + "    TYPE: " + kType,
    "      LABEL: " + kLabel + "    MFGR. CATALOG #: " + kMfgr,
    " PRESSING #: " + kPressing + "     HIGHEST CHART: " + kHighest +
        "   YEAR END CHART: " + kYearEnd,
    "       TIME: 47:03                   INTRO: " + kIntro + "          OUTRO: " + kOutro,
    "   ROTATION: " + kRotation + "      LAST PLAYED: 01/02/90    LOCATION: " + kLocation,
    kDashes,
};

// The same fields in the same order as the printed block, but with other gaps between them, a
// single blank on the second line and the form's note in place of the stored one. The two layouts
// have to be kept apart when either is changed.
const std::vector<std::string> kWrittenBlockProfessional = {
    kTitle + " - " + kArtist,
    " ",
    "   YEAR RELEASED: 1969     NOTE: " + kFormNote,
    "  CATALOG NUMBER: " + kCatalog + "    ENTRY NUMBER: 12          VALUE: $" + kValue,
    "     WRITER: " + kWriter,
    "   PRODUCER: " + kProducer,
    "      OTHER: " + kOther + "          TYPE: " + kType,
    "      LABEL: " + kLabel + "     MFGR. CATALOG #: " + kMfgr,
    " PRESSING #: " + kPressing + "       HIGHEST CHART: " + kHighest +
        "  YEAR END CHART: " + kYearEnd,
    "       TIME: 47:03                   INTRO: " + kIntro + "         OUTRO: " + kOutro,
    "   ROTATION: " + kRotation + "      LAST PLAYED: 01/02/90   LOCATION: " + kLocation,
    kDashes,
};

// The first `kept` lines of a block and its separator.
std::vector<std::string> Block(const std::vector<std::string>& block, size_t kept) {
  // Four lines are the part every level shows and nine add the ADVANCED fields. With the separator
  // the blocks are 5, 10 and 12 lines long, the steps by which the page count grows.
  std::vector<std::string> out(block.begin(), block.begin() + kept);
  out.push_back(kDashes);
  return out;
}

TEST(EntryBlock, ShowsTheLevelsFieldsInThePrintedAndTheWrittenLayout) {
  struct Case {
    const char* name;
    int level;
    FieldLabels labels;
    std::vector<std::string> printed;
    std::vector<std::string> written;
  };
  const FieldLabels defaults = DefaultFieldLabels();
  const auto& P = kPrintedBlockProfessional;
  const auto& W = kWrittenBlockProfessional;
  // Here the writer's line is at index 4, right after the four common lines. MIX is not filled out
  // to six columns in either layout, unlike in the printed header.
  const std::vector<Case> cases = {
      {"COLLECTOR", kCollector, defaults, Block(P, 4), Block(W, 4)},
      {"ADVANCED", kAdvanced, defaults, Block(P, 9), Block(W, 9)},
      {"PROFESSIONAL", kProfessional, defaults, P, W},
      // Labels are written whole in both blocks.
      {"custom writer", kAdvanced, WithWriter("MIX"),
       Replaced(Block(P, 9), 4, "     MIX: " + kWriter),
       Replaced(Block(W, 9), 4, "     MIX: " + kWriter)},
  };
  const FieldTexts fields = EntryFields();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryReport e{fields, kStoredNote, c.labels, c.level, 12};
    EXPECT_EQ(PrintedBlockLines(e), c.printed);
    EXPECT_EQ(WrittenBlockLines(e), c.written);
  }
}

TEST(EntryBlock, PrintedValueOnlyWhenAboveZeroWrittenAlways) {
  struct Case {
    std::string value;
    bool printed;
  };
  // The printed block decides by the number the text stands for: blanks around 12 do no harm,
  // while blanks alone, letters, zero and a negative amount leave the value out.
  const std::vector<Case> cases = {
      {"0.01    ", true},  {"   12   ", true},  {"0.00    ", false},
      {"        ", false}, {"ABC     ", false}, {"-5      ", false},
  };
  const FieldLabels labels = DefaultFieldLabels();
  for (const Case& c : cases) {
    // The brackets make leading and trailing blanks visible when a case fails.
    SCOPED_TRACE("[" + c.value + "]");
    FieldTexts fields = EntryFields();
    fields[slot::kValue] = c.value;
    EntryReport e{fields, kStoredNote, labels, kCollector, 7};
    // Without a value the printed line stops right after the entry number, dollar sign and label
    // included. When it is shown, the text appears as stored, blanks and all, and is not formatted
    // anew.
    std::string printed = "   CATALOG NUMBER: " + kCatalog + "     ENTRY NUMBER: 7";
    if (c.printed) printed += "    VALUE: $" + c.value;
    EXPECT_EQ(PrintedBlockLines(e)[3], printed);
    EXPECT_EQ(WrittenBlockLines(e)[3],
              "  CATALOG NUMBER: " + kCatalog + "    ENTRY NUMBER: 7          VALUE: $" + c.value);
  }
}

TEST(EntryBlock, PrintingAddsTheBlocksLinesToTheCount) {
  Bench b;
  b.LoadFixture(kAdvanced, 12);
  b.s.search.outputMode = OutputMode::Continuous;
  // 21 is the count an ADVANCED header leaves. The block's ten lines bring it to 31, well under
  // the limit of 48, so no page break resets the count before it is checked.
  b.s.search.printerLineCount = 21;
  PrintEntryBlock(b.s);
  EXPECT_EQ(b.PrinterText(), Joined(Block(kPrintedBlockProfessional, 9)));
  EXPECT_EQ(b.s.search.printerLineCount, 31);
}

// ---------------------------------------------------------------------------
// Entry line

TEST(EntryLine, CutsTitleAndArtistToSeventySevenColumns) {
  // Title and artist fill their fields of 40 and 35 characters. They are cut to 33 and 30, in the
  // middle of a word if need be: 33 + 3 + 30 + 3 + 8 makes 77.
  FieldTexts long_{};
  long_[slot::kTitle] = "THE RISE AND FALL OF ZIGGY STARDUST: THE";
  long_[slot::kArtist] = "DAVID BOWIE & THE SPIDERS FROM MARS";
  long_[slot::kCatalogNumber] = "RCA-4702";
  EXPECT_EQ(EntryLine(long_),
            "THE RISE AND FALL OF ZIGGY STARDU - DAVID BOWIE & THE SPIDERS FROM   RCA-4702");

  std::string shortLine = EntryLine(EntryFields());
  EXPECT_EQ(shortLine, Pad("ABBEY ROAD", 33) + " - " + Pad("THE BEATLES", 30) + "   LP-1001 ");
  // A short entry has the same length, trailing blank of the number included, so the columns line
  // up from line to line.
  EXPECT_EQ(shortLine.size(), 77u);
}

// ---------------------------------------------------------------------------
// Page breaks

TEST(PageBreak, ContinuousBlocksBreakOnceTheLevelsLimitIsPassed) {
  struct Case {
    int level;
    int blocksToBreak;  // the block after which the first form feed comes
    std::vector<std::string> block;
  };
  // Header and blocks: 12 + 5k (break at 57, not at 52), 21 + 10k (51, not
  // at 41), 27 + 12k (51, not at 39).
  const auto& P = kPrintedBlockProfessional;
  // The number of blocks includes the one that causes the break, so the loop below prints one
  // fewer and expects no form feed yet.
  const std::vector<Case> cases = {
      {kCollector, 9, Block(P, 4)}, {kAdvanced, 3, Block(P, 9)}, {kProfessional, 2, P}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    Bench b;
    b.LoadFixture(c.level, 12);
    b.s.search.outputMode = OutputMode::Continuous;
    PrintCriteriaHeader(b.s);
    for (int i = 1; i < c.blocksToBreak; ++i) PrintEntryBlock(b.s);
    EXPECT_EQ(b.PrinterText().find('\f'), std::string::npos);
    // Taken just before the last block, so the comparison shows that this call added one whole
    // block and then the form feed, never a feed in the middle of a block.
    const std::string before = b.PrinterText();
    PrintEntryBlock(b.s);
    EXPECT_EQ(b.PrinterText(), before + Joined(c.block) + "\f\n");
    EXPECT_EQ(b.s.search.printerLineCount, 0);
    EXPECT_EQ(b.keys.waits, 0);  // continuous paper: no prompt
  }
}

TEST(PageBreak, BlockBreaksExactlyAtTheLevelsLimit) {
  // Counts a block may start from (after an F3 print or a listing header):
  // COLLECTOR breaks at 53 or more, ADVANCED above 48, PROFESSIONAL above 46.
  struct Case {
    int level;
    int startCount;
    int after;  // the count after the block, 0 when the sheet was changed
  };
  // The blocks add 5, 10 and 12 lines. From 47 COLLECTOR reaches 52 and stays, from 48 it reaches
  // 53 and breaks; ADVANCED stays at 48 and breaks at 49; PROFESSIONAL stays at 46 and breaks at
  // 47.
  const std::vector<Case> cases = {
      {kCollector, 47, 52}, {kCollector, 48, 0},     {kAdvanced, 38, 48},
      {kAdvanced, 39, 0},   {kProfessional, 34, 46}, {kProfessional, 35, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + " from " + std::to_string(c.startCount));
    Bench b;
    b.LoadFixture(c.level, 12);
    b.s.search.outputMode = OutputMode::Continuous;
    b.s.search.printerLineCount = c.startCount;
    PrintEntryBlock(b.s);
    EXPECT_EQ(b.PrinterText().find('\f') != std::string::npos, c.after == 0);
    EXPECT_EQ(b.s.search.printerLineCount, c.after);
  }
}

TEST(PageBreak, SingleSheetsPromptForANewSheetBeforeTheNextBlock) {
  Bench b;
  b.LoadFixture(kCollector, 12);
  b.s.search.criteria = AllCriteria();
  b.s.search.outputMode = OutputMode::Single;
  std::string row21, row22, printedAtPrompt;
  // The prompt is wiped once a key is given, so its two rows and the state of the printer have to
  // be copied here, during the wait.
  b.keys.onWait = [&] {
    row21 = b.Text(21, 1, 40);
    row22 = b.Text(22, 1, 40);
    printedAtPrompt = b.PrinterText();
    return AnyKey();
  };
  PrintCriteriaHeader(b.s);
  // With the header's 12 lines the ninth block brings the count to 57 and changes the sheet. The
  // tenth starts the new one, which leaves the count at 5.
  for (int i = 1; i <= 10; ++i) PrintEntryBlock(b.s);

  EXPECT_EQ(b.keys.waits, 1);
  EXPECT_EQ(row21, "Put a new sheet of page in the printer. ");
  EXPECT_EQ(row22, Pad("Push any key to continue... ", 40));
  // The sheet was ejected before the prompt, after the ninth block.
  const std::string block = Joined(Block(kPrintedBlockProfessional, 4));
  std::string nine;
  for (int i = 0; i < 9; ++i) nine += block;
  const std::string header = Joined(Cut(kPrintedHeaderProfessional, 8));
  EXPECT_EQ(printedAtPrompt, header + nine + "\f\n");
  EXPECT_EQ(b.PrinterText(), header + nine + "\f\n" + block);
  // After the key the prompt's rows are blank again, so the form on the screen is not left with
  // old messages.
  EXPECT_EQ(b.Text(21, 1, 38), std::string(38, ' '));
  EXPECT_EQ(b.Text(22, 1, 38), std::string(38, ' '));
  EXPECT_EQ(b.s.search.printerLineCount, 5);
}

TEST(PageBreak, PromptsInEveryModeButContinuousAndLineCp) {
  const std::vector<std::pair<OutputMode, bool>> cases = {
      {OutputMode::Continuous, false}, {OutputMode::LineCp, false}, {OutputMode::Single, true},
      {OutputMode::Monitor, true},     {OutputMode::Disk, true},    {OutputMode::LineDsk, true},
  };
  for (const auto& [mode, prompts] : cases) {
    SCOPED_TRACE(OutputModeName(mode));
    Bench b;
    b.s.search.outputMode = mode;
    b.s.search.printerLineCount = 50;
    // A line not yet delivered. The check below reads the printer's file without the pending job,
    // so it passes only if the page break hands over both the line and the form feed.
    b.s.printer.Line("LINE");
    // Set for every mode, also those that must not ask, so that a wrong prompt shows up in the
    // count of waits and not as an exception.
    b.keys.onWait = AnyKey;
    PageBreak(b.s);
    EXPECT_EQ(b.File("PRINTER.TXT"), "LINE\n\f\n");
    EXPECT_EQ(b.keys.waits, prompts ? 1 : 0);
    EXPECT_EQ(b.s.search.printerLineCount, 0);
  }
}

// ---------------------------------------------------------------------------
// Report file

TEST(ReportFile, NameRules) {
  // No value means the name is refused. A name may have eight characters, not counting a
  // one-letter drive and its colon, so A:ABCDEFGH passes with ten in all. Lower case is raised,
  // .DOC is added, and a typed extension is not taken.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", "MUSIC.DOC"},
      {"SONGS", "SONGS.DOC"},
      {"songs", "SONGS.DOC"},
      {"ABCDEFGH", "ABCDEFGH.DOC"},
      {"A:REPORT", "A:REPORT.DOC"},
      {"A:ABCDEFGH", "A:ABCDEFGH.DOC"},
      {"REPORT.TXT", std::nullopt},
      {".", std::nullopt},
      {"ABCDEFGHI", std::nullopt},
      {"A:ABCDEFGHI", std::nullopt},
      {"AB:CDEFGH", std::nullopt},  // a colon elsewhere is no drive
      {"\x1B", std::nullopt},       // F10's Esc: no file of that name
      {"SO\x01NGS", std::nullopt},  // nor any other control character
  };
  for (const auto& [typed, name] : cases) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(ReportFileName(typed), name);
  }
}

TEST(ReportFile, PromptAsksAgainUntilANameIsAcceptedAndReplacesTheFile) {
  Bench b;
  // An earlier report still open under the same handle. Opening the next one must close it with
  // its line kept, which the check of FIRST.DOC below confirms.
  b.s.files.OpenText(storage::kReportHandle, "FIRST.DOC");
  b.s.files.WriteLine(storage::kReportHandle, "EARLIER REPORT");
  {
    // The inner scope closes the stream, so the old content is on disk before the prompt opens the
    // same file.
    std::ofstream old(std::filesystem::path(b.s.paths.base()) / "SONGS.DOC");
    old << "OLD CONTENT\n";
  }
  // Two refused names, one for its extension and one for its nine characters, then a good one. The
  // queue must end up empty with no wait, so the prompt came exactly three times.
  b.TypeAhead("REPORT.TXT{Enter}ABCDEFGHI{Enter}SONGS{Enter}");
  OpenReportFile(b.s);

  EXPECT_TRUE(b.keys.ahead.empty());
  EXPECT_EQ(b.keys.waits, 0);
  EXPECT_EQ(b.s.files.NameOf(storage::kReportHandle), "SONGS.DOC");
  // Empty, not the old content with new lines after it: an accepted name replaces an existing
  // file.
  EXPECT_EQ(b.File("SONGS.DOC"), "");
  EXPECT_EQ(b.File("FIRST.DOC"), "EARLIER REPORT\n");
  std::vector<std::string> docs = b.DocFiles();
  std::sort(docs.begin(), docs.end());
  // The refused answers left no file behind.
  EXPECT_EQ(docs, (std::vector<std::string>{"FIRST.DOC", "SONGS.DOC"}));
  EXPECT_EQ(b.Text(10, 50, 28), "Enter drive and file name to");
  EXPECT_EQ(b.Text(11, 50, 26), "use for this report: SONGS");
  EXPECT_EQ(b.Text(13, 50, 30), "File name: SONGS.DOC accepted.");
}

TEST(ReportFile, EnterAloneTakesTheDefaultName) {
  Bench b;
  b.TypeAhead("{Enter}");
  OpenReportFile(b.s);
  EXPECT_EQ(b.s.files.NameOf(storage::kReportHandle), "MUSIC.DOC");
  // The report is written beside its name and stands there once it is
  // looked at (every wait for a key flushes it) or closed.
  b.s.files.FlushText(storage::kReportHandle);
  EXPECT_TRUE(b.Exists("MUSIC.DOC"));
  EXPECT_EQ(b.Text(13, 50, 30), "File name: MUSIC.DOC accepted.");
}

// ---------------------------------------------------------------------------
// Whole reports of one match: report start, the match, report end.

const std::string kPrintedHeader =
    "LISTING OF SONGS THAT MATCH THE FOLLOWING:\n"
    "\n"
    "  CATALOG NUMBER: \n"
    "           TITLE: ROAD\n"
    "          ARTIST: \n"
    "   YEAR RELEASED: \n"
    "            NOTE: \n"
    "           VALUE: \n"
    "\n\n\n\n";
// Criteria without a text are listed too, with the blank after the colon kept. The second line
// holds one blank, unlike in the printed header.
const std::string kWrittenHeader =
    "LISTING OF SONGS THAT MATCH THE FOLLOWING:\n"
    " \n"
    "  CATALOG NUMBER: \n"
    "           TITLE: ROAD\n"
    "          ARTIST: \n"
    "   YEAR RELEASED: \n"
    "            NOTE: \n"
    "           VALUE: \n"
    "\n\n\n\n";
// Line modes write this same line to the printer and to the file, so one constant serves both.
const std::string kEntryLine =
    Pad("ABBEY ROAD", 33) + " - " + Pad("THE BEATLES", 30) + "   " + kCatalog + "\n";
const std::string kPrintedEntry =
    kTitle + " - " + kArtist + "\n\n" + "    YEAR RELEASED: 1969     NOTE: " + kFormNote + "\n" +
    "   CATALOG NUMBER: " + kCatalog + "     ENTRY NUMBER: 1    VALUE: $" + kValue + "\n" +
    kDashes + "\n";
const std::string kWrittenEntry =
    kTitle + " - " + kArtist + "\n \n" + "   YEAR RELEASED: 1969     NOTE: " + kFormNote + "\n" +
    "  CATALOG NUMBER: " + kCatalog + "    ENTRY NUMBER: 1          VALUE: $" + kValue + "\n" +
    kDashes + "\n";

TEST(Report, OneMatchInEachOutputMode) {
  struct Case {
    OutputMode mode;
    std::string printer;
    std::string file;  // MUSIC.DOC, when the mode writes one
  };
  // Block modes end with the total and line modes do not. On paper an empty line comes before the
  // total and a form feed after it; in a file the total follows the last separator directly, and
  // no form feed is written.
  const std::vector<Case> cases = {
      {OutputMode::Monitor, "", ""},
      {OutputMode::Continuous, kPrintedHeader + kPrintedEntry + "\nTOTAL VALUE:       25.50\n\f\n",
       ""},
      {OutputMode::Single, kPrintedHeader + kPrintedEntry + "\nTOTAL VALUE:       25.50\n\f\n", ""},
      {OutputMode::Disk, "", kWrittenHeader + kWrittenEntry + "TOTAL VALUE:       25.50\n"},
      {OutputMode::LineCp, kPrintedHeader + kEntryLine + "\f\n", ""},
      {OutputMode::LineDsk, "", kWrittenHeader + kEntryLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(OutputModeName(c.mode));
    Bench b;
    b.StoreEntries(1);
    b.s.shell.levelCode = kCollector;
    b.s.search.outputMode = c.mode;
    // A count left from earlier printing. The exact counts of this report depend on its start
    // clearing it, and the Monitor case checks that it becomes 0.
    b.s.search.printerLineCount = 33;
    b.s.search.criteria.bySlot[slot::kTitle] = {"ROAD", true};
    // The Enter answers the file prompt with the default name. It is typed only for the modes that
    // write a file; the check at the end that no key is left shows the prompt really took it.
    if (!c.file.empty()) b.TypeAhead("{Enter}");

    ReportStart(b.s);
    b.s.search.reportedEntry = 1;  // as the match handling sets it
    // On the monitor a match is shown by the search itself, so nothing is reported here and the
    // printer and the file must stay empty.
    if (c.mode == OutputMode::Monitor) {
      EXPECT_EQ(b.s.search.printerLineCount, 0);
    } else {
      ReportMatch(b.s, 1);
    }
    EndReportFile(b.s);  // as the end of a search does, first
    ReportEnd(b.s);

    EXPECT_EQ(b.PrinterText(), c.printer);
    EXPECT_EQ(b.s.printer.pending(), "");  // every printed report was ejected
    EXPECT_EQ(b.File("MUSIC.DOC"), c.file);
    // Needed beside the comparison above, since a missing file also reads as empty: the printer
    // modes must not create one at all.
    EXPECT_EQ(b.Exists("MUSIC.DOC"), !c.file.empty());
    EXPECT_TRUE(b.keys.ahead.empty());
  }
}

TEST(Report, LineCpFeedsThePageWhenTheCountReaches56) {
  Bench b;
  b.StoreEntries(44);
  b.s.shell.levelCode = kCollector;
  b.s.search.criteria.bySlot[slot::kTitle] = {"ROAD", true};
  b.s.search.outputMode = OutputMode::LineCp;
  ReportStart(b.s);  // 12 lines
  // 12 header lines and 43 entries make 55, one short of the limit. Entry 44 brings the count to
  // 56, which feeds the page and sets it back to 0. ReportEnd is not called, so the form feed can
  // only come from the count.
  for (int n = 1; n <= 43; ++n) ReportMatch(b.s, n);
  EXPECT_EQ(b.s.search.printerLineCount, 55);
  EXPECT_EQ(b.PrinterText().find('\f'), std::string::npos);
  ReportMatch(b.s, 44);
  EXPECT_EQ(b.s.search.printerLineCount, 0);
  std::string lines;
  for (int n = 1; n <= 44; ++n) lines += kEntryLine;
  EXPECT_EQ(b.PrinterText(), kPrintedHeader + lines + "\f\n");
  EXPECT_EQ(b.keys.waits, 0);
}

TEST(Report, FileBlocksFollowTheLayoutAtEveryLevelWhateverTheRecordsHold) {
  // Blocks written to a file are formed from the entry's records; they
  // must be the written block of the entry as loading it shows it, also
  // where a field or a label is not plain ASCII.
  const std::string plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789.";
  // The length is given because the text contains a zero character, at which a plain string
  // literal would end.
  const std::string mixed = std::string("A\x7F\x90\x07\x0A\xFF\xB2 \x00\xE0\xFD\xFE", 12);
  for (int level : {kCollector, kAdvanced, kProfessional}) {
    for (const FieldLabels& labels : {DefaultFieldLabels(), WithWriter("SCHREIB\x81R")}) {
      SCOPED_TRACE(testing::Message()
                   << "level " << level << ", writer label " << labels[label::kWriter]);
      Bench b;
      b.s.shell.levelCode = level;
      b.s.shell.fieldLabels = labels;
      b.s.search.outputMode = OutputMode::Disk;
      Files& files = b.s.files;
      const struct {
        int handle;
        const char* name;
        int length;
      } data[] = {{storage::kCatalogHandle, "MUSIC.DAT", storage::catalog::kRecordLength},
                  {storage::kAdvancedHandle, "MUSIC.DA2", storage::advanced::kRecordLength},
                  {storage::kSharedHandle, "MUSIC.DA3", storage::professional::kRecordLength}};
      // Entry 1 plain, entry 2 with every kind of character.
      for (const auto& d : data) {
        // All three data files are filled at every level, though the lower levels show only part
        // of the fields; the records are there whichever the level reads.
        files.OpenRecord(d.handle, d.name, d.length);
        for (uint32_t n = 1; n <= 2; ++n) {
          const std::string& chars = n == 1 ? plain : mixed;
          std::span<uint8_t> rec = files.Buffer(d.handle);
          for (size_t i = 0; i < rec.size(); ++i)
            rec[i] = uint8_t(chars[(i * 7 + n) % chars.size()]);
          // The fill has run over the status as well. It is set afterwards, and before Put writes
          // the buffer out as record n.
          if (d.handle == storage::kCatalogHandle)
            storage::PutInt16(rec, storage::catalog::kStatus, 1);
          files.Put(d.handle, n);
        }
      }
      // One Enter for two entries: the prompt comes with the first write and the file then stays
      // open.
      b.TypeAhead("{Enter}");
      std::string expected;
      for (int n = 1; n <= 2; ++n) {
        b.s.search.reportedEntry = n;
        WriteEntry(b.s, n);
        // Has to follow WriteEntry, because the expected block is formed from the fields that call
        // leaves loaded. The text is converted from code page 437 to UTF-8, the form in which the
        // file holds it.
        for (const std::string& line :
             WrittenBlockLines({b.s.load.fieldText, b.s.load.storedNote, labels, level, double(n)}))
          expected += Cp437ToUtf8(line) + "\n";
      }
      EXPECT_EQ(b.File("MUSIC.DOC"), expected);
    }
  }
}

TEST(Report, DeletedEntrySearchAsksForTheFileAtItsFirstWrite) {
  // That search has no report start: no header, and no file unless an
  // earlier report left one open.
  Bench b;
  b.StoreEntries(2);
  b.s.shell.levelCode = kCollector;
  b.s.search.outputMode = OutputMode::Disk;
  EndReportFile(b.s);  // nothing found, nothing open: nothing to end
  EXPECT_FALSE(b.Exists("MUSIC.DOC"));

  b.TypeAhead("{Enter}");
  // Set before the write because the block shows this number; the second entry would otherwise be
  // written as entry 1.
  b.s.search.reportedEntry = 1;
  WriteEntry(b.s, 1);
  b.s.search.reportedEntry = 2;
  WriteEntry(b.s, 2);  // the file stays open: no second prompt
  EndReportFile(b.s);
  std::string second = kWrittenEntry;
  // Both entries hold the same fields, so the second block is the first with its number exchanged.
  // 15 is the length of the text replaced.
  second.replace(second.find("ENTRY NUMBER: 1"), 15, "ENTRY NUMBER: 2");
  // The total is the sum over both writes, 25.50 twice, and it is EndReportFile that adds it,
  // once, at the end.
  EXPECT_EQ(b.File("MUSIC.DOC"), kWrittenEntry + second + "TOTAL VALUE:       51.00\n");
  EXPECT_EQ(b.keys.waits, 0);
}

// The amount is set to the right in eleven columns after "TOTAL VALUE: ". 1,234.50 has eight
// characters and gets three blanks in front; 9,999,999.99 has twelve, so the line grows by one
// column and no digit is lost.
TEST(Report, TotalLineKeepsElevenColumnsAndWidensForLargeTotals) {
  EXPECT_EQ(TotalLine(0), "TOTAL VALUE:        0.00");
  EXPECT_EQ(TotalLine(1234.5), "TOTAL VALUE:    1,234.50");
  EXPECT_EQ(TotalLine(9999999.99), "TOTAL VALUE: 9,999,999.99");
}

}  // namespace
}  // namespace vellora
