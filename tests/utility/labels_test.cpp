// The catalog's own field labels: the bytes each label writes into the
// control file, the command line that sets and lists them, the catalog
// showing them on the form, and the labels screen in a terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "harness/catalog_seed.h"
#include "harness/harness.h"
#include "harness/processes.h"
#include "storage/catalog_lock.h"
#include "storage/index_rebuild.h"
#include "storage/layout.h"
#include "toolbox/labels.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
namespace ctl = storage::control;
using Bytes = std::vector<uint8_t>;

const std::string kUtility = VELLORA_BUILD_DIR "/utility";
constexpr int kRecords = 16;  // one more than the label records, to see past them
constexpr size_t kLen = ctl::kRecordLength;

// A catalog directory: settings naming MUSIC.DAT, an empty data file and a
// control file at level 5 (so the form has all three pages) whose other
// bytes are letters: every label area reads as a custom label, and any byte
// written by mistake shows.
CatalogSeed PatternedCatalog() {
  CatalogSeed c;
  c.level = 5;
  c.companions = false;
  c.controlRecords = kRecords;
  c.controlPatches = FillAround(kRecords, int(kLen),
                                {{ctl::kCountsRecord, ctl::kLevelCode},
                                 {ctl::kCountsRecord, ctl::kEntryCount},
                                 {ctl::kNewestRecord, ctl::kNewestEntry}},
                                [](size_t i) { return uint8_t('A' + i % 26); });
  c.settings = SettingsSeed{};
  return c;
}

struct Catalog {
  Catalog() { PatternedCatalog().WriteTo(dir.path); }
  Bytes Control() const { return ReadBytes(dir.path / "MUSIC.FRC"); }
  ToolResult Utility(std::vector<std::string> args) const {
    args.insert(args.begin(), {kUtility, "--dir", dir.path.string()});
    return RunTool(args, true);
  }
  TempDir dir;
  Bytes control = PatternedCatalog().ControlFile();
};

// Where label i lives in the file: its record's offset plus its area.
struct Area {
  size_t at;
  size_t width;
};
Area AreaOf(int i) {
  size_t record = size_t(storage::labels::RecordOf(i) - 1) * kLen;
  if (i == 0) return {record + size_t(ctl::kNoteLabel.offset), size_t(ctl::kNoteLabel.width)};
  if (i == 10)
    return {record + size_t(ctl::kLocationLabel.offset), size_t(ctl::kLocationLabel.width)};
  return {record, kLen};
}

// The control file with label i's area replaced by `bytes`.
Bytes With(Bytes file, int i, const std::string& bytes) {
  Area a = AreaOf(i);
  EXPECT_EQ(bytes.size(), a.width);
  std::copy(bytes.begin(), bytes.end(), file.begin() + long(a.at));
  return file;
}

// ===========================================================================
// The bytes: a custom label cut to its width and padded with blanks over
// the bytes the label owns; the standard label as zero bytes there; every
// other byte as it was; and read back as the form shows it.

TEST(LabelRecords, EachLabelWritesOnlyItsOwnBytes) {
  const std::string z4(4, '\0'), z8(8, '\0'), z14(14, '\0');
  struct Case {
    int label;
    std::optional<std::string> text;
    std::string area;                  // the label's bytes afterwards
    std::optional<std::string> shown;  // what the catalog then shows
  } cases[] = {
      {0, "MOOD", "MOOD", "MOOD"},
      {0, "MOODS", "MOOD", "MOOD"},  // cut to 4
      {0, "ab", "ab  ", "ab  "},
      {1, "COMPOSER", "COMPOS        ", "COMPOS"},  // cut to 6, the record padded
      {5, "HIGHEST POSITION", "HIGHEST POSIT ", "HIGHEST POSIT"},
      {8, "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMN", "ABCDEFGHIJKLMN "},  // 14, then a blank
      {10, "SHELF", "SHELF   ", "SHELF   "},
      {10, " ", "        ", "        "},  // blanks are a custom label
      {3, " MISC", " MISC         ", " MISC"},
      {0, std::nullopt, z4, std::nullopt},
      {1, std::nullopt, z14, std::nullopt},
      {8, std::nullopt, z14, std::nullopt},
      {10, std::nullopt, z8, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("label " + std::to_string(c.label) + " " + c.text.value_or("(standard)"));
    Catalog cat;
    const PathResolver paths(cat.dir.path.string());
    Files files(paths);
    const storage::CatalogNames names = storage::ReadCatalogSettings(files).names;
    toolbox::WriteLabel(files, names, c.label, c.text);
    files.CloseAll();
    EXPECT_EQ(cat.Control(), With(cat.control, c.label, c.area));
    Files again(paths);
    toolbox::FieldLabelList read = toolbox::ReadLabels(again, names);
    EXPECT_EQ(read[size_t(c.label)].custom, c.shown);
  }
}

// ---------------------------------------------------------------------------
// The command line.

TEST(LabelNames, FieldNamesStandardLabelsAndUniqueBeginnings) {
  const std::pair<const char*, int> cases[] = {
      {"note", 0},
      {"WRITER", 1},
      {"year-end-chart", 6},
      {"YEAR END CHART", 6},
      {"year", 6},
      {"mfgr. catalog #", 8},
      {"mfgr", 8},
      {"manufacturers-catalog-number", 8},
      {"label", 7},
      {"Location", 10},
      {"pressing #", 9},
      {"p", -1},
      {"", -1},
      {"title", -1},
  };
  for (const auto& [name, index] : cases) EXPECT_EQ(toolbox::FindLabel(name), index) << name;
}

TEST(LabelCommandLine, SetsCutsListsAndGoesBackToTheStandard) {
  Catalog cat;
  ToolResult r = cat.Utility({"--label", "writer=COMPOSER", "--label=note=\xC3\x91ote", "--label",
                              "type=\xC3\x81rea", "--labels"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("the writer label keeps 6 characters: \"COMPOS\""), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("\"COMPOS\""), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\"\xC3\x91ote\""), std::string::npos) << r.output;
  // N with a tilde is in code page 437 (165); A with an acute is not and
  // goes in as its plain letter, as typed on the form.
  Bytes expected = With(cat.control, 0, "\xA5ote");
  expected = With(expected, 1, "COMPOS        ");
  expected = With(expected, 4, "Area          ");
  EXPECT_EQ(cat.Control(), expected);

  r = cat.Utility({"--label", "writer=", "--label", "note=", "--labels"});
  ASSERT_EQ(r.status, 0) << r.output;
  expected = With(With(expected, 1, std::string(14, '\0')), 0, std::string(4, '\0'));
  EXPECT_EQ(cat.Control(), expected);
  EXPECT_NE(r.output.find("writer                        2        6  WRITER           (standard)"),
            std::string::npos)
      << r.output;
}

TEST(LabelCommandLine, RefusedCommandsWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"--label", "composer=X"}, 2, "no field label is called \"composer\""},
      {{"--label", "p=X"}, 2, "no field label is called \"p\""},
      {{"--label", "writer"}, 2, "--label wants NAME=TEXT"},
      {{"--label"}, 2, "option --label needs a value"},
      {{"--label", "note=\xF0\x9F\x98\x80"}, 2, "code page 437 has no \"\xF0\x9F\x98\x80\""},
      {{"--label", "note=\x01X"}, 2, "cannot hold a control character"},
      {{"--label", "note=A\x1B[2J"}, 2, "cannot hold a control character"},
      {{"--label", "note=\xFF"}, 2, "not UTF-8"},
      {{"--label", "note=X", "--rebuild"}, 2, "go without the other functions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Catalog cat;
    ToolResult r = cat.Utility(c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(cat.Control(), cat.control);
  }
  // A catalog another program has open: nothing is set, the list still shows.
  {
    Catalog cat;
    const PathResolver paths(cat.dir.path.string());
    storage::CatalogLock held;
    ASSERT_TRUE(held.Acquire(paths, storage::DeriveFileNames("MUSIC.DAT")));
    ToolResult r = cat.Utility({"--label", "note=X"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("the catalog MUSIC is in use"), std::string::npos) << r.output;
    EXPECT_EQ(cat.Control(), cat.control);
    EXPECT_EQ(cat.Utility({"--labels"}).status, 0);
  }
  // No catalog: exit 1 and no file made.
  TempDir empty;
  ToolResult r = RunTool({kUtility, "--dir", empty.path.string(), "--label", "note=X"}, true);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("does not exist"), std::string::npos) << r.output;
  EXPECT_TRUE(fs::is_empty(empty.path));
}

// ---------------------------------------------------------------------------
// The catalog program shows the labels at its next start, on every page.

// Starts the catalog on `dir`, opens the new-entry form and checks the
// label rows of its three pages: the text from column 1 on.
struct Shown {
  int page, row;
  std::string text;
};
void ExpectOnTheForm(const fs::path& dir, const std::vector<Shown>& rows) {
  Harness h(HarnessOptions{.pageCount = 4, .dir = dir.string(), .start = true});
  h.Type("1");
  for (int page = 1; page <= 3; ++page) {
    if (page > 1) h.Type("{PgDn}");
    for (const Shown& s : rows) {
      if (s.page == page) {
        EXPECT_EQ(h.Text(s.row, 1, int(s.text.size())), s.text) << "page " << page;
      }
    }
  }
}

TEST(LabelsOnTheForm, TheCatalogShowsTheNewLabelsAtItsNextStart) {
  Catalog cat;
  ToolResult r =
      cat.Utility({"--label", "note=MOOD", "--label", "writer=COMPOSER", "--label",
                   "producer=", "--label", "mfgr=IMPRINT NUMBER", "--label", "location=SHELF"});
  ASSERT_EQ(r.status, 0) << r.output;
  // A label the command did not name keeps the pattern stored there, cut to 5.
  const Area other = AreaOf(3);
  const std::string pattern(cat.control.begin() + long(other.at),
                            cat.control.begin() + long(other.at) + 5);
  ExpectOnTheForm(cat.dir.path, {{1, 12, "MOOD \x11\xB1"},
                                 {2, 8, "COMPOS \x11\xB1"},
                                 {2, 10, "PRODUCER \x11\xB1"},
                                 {2, 12, pattern + " \x11\xB1"},
                                 {2, 22, "IMPRINT NUMBER  \x11\xB1"},
                                 {3, 20, "SHELF    \x11\xB1"}});
  // All back to the standard labels.
  std::vector<std::string> args;
  for (const char* name : {"note", "writer", "other", "mfgr", "location"})
    args.insert(args.end(), {"--label", std::string(name) + "="});
  ASSERT_EQ(cat.Utility(args).status, 0);
  ExpectOnTheForm(cat.dir.path, {{1, 12, "NOTE \x11\xB1"},
                                 {2, 8, "WRITER \x11\xB1"},
                                 {2, 12, "OTHER \x11\xB1"},
                                 {2, 22, "MFGR. CATALOG # \x11\xB1"},
                                 {3, 20, "LOCATION \x11\xB1"}});
}

// ---------------------------------------------------------------------------
// In a terminal: from the catalog's main menu to the labels screen, labels
// typed (one stopped at its width) and saved with F5, Enter and by leaving
// the row, one put back with F3, then the catalog showing them; and F4
// putting all back.

TEST(EndToEnd, LabelsScreenInATerminal) {
  ASSERT_TRUE(OnPath("tmux")) << "tmux is not installed";
  const std::string catalog = VELLORA_BUILD_DIR "/vellora";
  TempDir d;
  CatalogSeed c;
  c.level = 5;
  c.entries = NumberedEntries(3);
  c.settings = SettingsSeed{};
  c.WriteTo(d.path);
  TmuxSession tmux("vellora-labels-" + std::to_string(::getpid()), "cat");
  ASSERT_TRUE(tmux.Start(d.path, catalog + "; sleep 30"));
  // Waits for a text and fails the test when it does not come.
  auto wait = [&](const std::string& text) {
    std::string pane = tmux.WaitFor(text);
    EXPECT_NE(pane.find(text), std::string::npos) << pane;
    return pane;
  };
  wait(" <4> Library Utilities");
  tmux.Keys("4");
  std::string pane = wait(" <L> Set The Field Labels");
  tmux.Keys("L");
  pane = wait(" CATALOG FIELD LABELS ");
  EXPECT_NE(pane.find("  NOTE                1      4   \xE2\x97\x84\xE2\x96\x92\xE2\x96\x92"
                      "\xE2\x96\x92\xE2\x96\x92\xE2\x96\xBA            STANDARD"),
            std::string::npos)
      << pane;
  tmux.KeysWith({"-l", "MOOD"});
  tmux.Keys("F5");  // saves where it stands
  pane = wait("THE LABEL OF NOTE IS SAVED.");
  tmux.Keys("Down");
  tmux.KeysWith({"-l", "COMPOSER"});  // the writer label keeps 6
  pane = wait("NOT SAVED YET");
  EXPECT_NE(pane.find("\xE2\x97\x84"
                      "COMPOS\xE2\x96\xBA"),
            std::string::npos)
      << pane;
  tmux.Keys("Down");
  pane = wait("THE LABEL OF WRITER IS SAVED.");
  tmux.KeysWith({"-l", "ENGINEER"});
  tmux.Keys("Enter");
  wait("THE LABEL OF PRODUCER IS SAVED.");
  tmux.Keys("Up");
  tmux.Keys("F3");
  pane = wait("THE LABEL OF PRODUCER IS THE STANDARD ONE AGAIN.");
  tmux.Keys("Escape");
  pane = wait("THE FIELD LABELS ARE SAVED");
  tmux.Keys("3");
  wait(" <1> Make New Entries");
  tmux.Keys("1");
  pane = wait("MOOD \xE2\x97\x84");
  tmux.Keys("PageDown");
  pane = wait("COMPOS \xE2\x97\x84");
  EXPECT_NE(pane.find("PRODUCER \xE2\x97\x84"), std::string::npos) << pane;
  tmux.Keys("F10");
  wait(" <4> Library Utilities");
  tmux.Keys("4");
  wait(" <L> Set The Field Labels");
  tmux.Keys("l");
  wait(" CATALOG FIELD LABELS ");
  tmux.Keys("F4");
  wait("(Y/N)?");
  tmux.Keys("y");
  pane = wait("ALL LABELS ARE THE STANDARD ONES.");
  EXPECT_EQ(pane.find("CUSTOM"), std::string::npos) << pane;
  tmux.Keys("Escape");
  wait("THE FIELD LABELS ARE SAVED");
  Bytes control = ReadBytes(d.path / "MUSIC.FRC");
  ASSERT_GE(control.size(), 8 * kLen);
  EXPECT_EQ(Bytes(control.begin() + 10 + kLen, control.begin() + 14 + kLen), Bytes(4, 0));
  EXPECT_EQ(Bytes(control.begin() + 6 * kLen, control.begin() + 8 * kLen), Bytes(2 * kLen, 0));
}

}  // namespace
}  // namespace vellora::test
