// The web page in a real browser: headless Chromium driven by
// page_driver.py types, clicks and reads as a person would, and these tests
// check what it shows against the catalogs written here. They are skipped
// only where Chromium is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "catalog_gen.h"
#include "session/entry_load.h"
#include "session/fields.h"
#include "storage/codec.h"
#include "toolbox/stats.h"
#include "utility/html_fixture.h"

namespace vellora::test {
namespace {

using namespace html;

const std::string kDriver = VELLORA_SOURCE_DIR "/tests/utility/page_driver.py";

bool ChromiumInstalled() { return OnPath("chromium") || fs::exists("/usr/bin/chromium"); }

#define NEEDS_CHROMIUM() \
  if (!ChromiumInstalled()) GTEST_SKIP() << "chromium is not installed (scripts/deps)"

// Runs the driver with the plan and returns its report: the steps' results,
// the console's messages and the requests the browser made. A driver that
// fails fails the test, and so does a message on the console unless
// `messages` is false.
Json Drive(const fs::path& page, Json plan, bool messages = false) {
  plan["page"] = page.string();
  const fs::path planFile = page.parent_path() / ("plan-" + page.filename().string() + ".json");
  const fs::path errors = page.parent_path() / "driver-errors.txt";
  std::ofstream(planFile) << plan.dump();
  ToolResult r = RunTool({"/bin/sh", "-c", "exec /usr/bin/python3 \"$0\" \"$1\" 2>\"$2\"", kDriver,
                          planFile.string(), errors.string()});
  EXPECT_EQ(r.status, 0) << ReadText(errors);
  if (r.status != 0) return Json::object({{"results", Json::array()}});
  Json report = Json::parse(r.output);
  if (!messages) {
    EXPECT_EQ(report["console"], Json::array()) << report["console"].dump(1);
  }
  return report;
}

// The entry numbers of the rows drawn, in the order shown.
std::vector<int> Entries(const Json& read, size_t column = 0) {
  std::vector<int> out;
  for (const Json& row : read["rows"]) out.push_back(std::stoi(row[column].get<std::string>()));
  return out;
}

// A COLLECTOR catalog whose titles sort differently by language, whose
// years and values tell numbers from text, and whose texts would be markup.
// In use: entries 1-4 and 7-12; their values add up to 134.50.
void AddShelfOfTen(Shelf& s, const std::string& name = "JAZZ") {
  s.Add(
      name, 1,
      {
          {.title = "KIND OF BLUE",
           .artist = "MILES DAVIS",
           .year = "1959",
           .value = "12.50",
           .number = "C-1"},
          {.title = "CAF\x90 BLEU",
           .artist = "STYLE COUNCIL",
           .year = "1984",
           .value = "1.5",
           .number = "C-2"},
          {.title = "CAFE SOCIETY", .artist = "VARIOUS", .value = "1.25", .number = "C-3"},
          {.title = "<script>alert(\"x\")</script>",
           .artist = "O'NEIL & \"SONS\" <!--",
           .year = "2001",
           .value = "100",
           .number = "C-4"},
          {.title = "GONE",
           .artist = "NOBODY",
           .year = "1970",
           .value = "50",
           .number = "C-5",
           .status = 9},
          {.status = storage::status::kNone},
          {.title = "\x99STERLEN", .artist = "A", .year = "1999", .value = "9.50", .number = "C-7"},
          {.title = "ZEBRA", .artist = "B", .year = "1960", .number = "C-8"},
          {.title = "\x8FNGEST", .artist = "C", .year = "1975", .value = "3", .number = "C-9"},
          {.title = "AALTO", .artist = "D", .year = "196?", .value = "2", .number = "C-10"},
          {.title = "OBOE", .artist = "E", .year = "1959", .value = "0.75", .number = "C-11"},
          {.title = "\x90TUDE", .artist = "F", .year = "1987", .value = "4", .number = "C-12"},
      });
}

TEST(PageInBrowser, SearchFiltersAsOneTypesWithCountAndTotal) {
  NEEDS_CHROMIUM();
  Shelf s;
  AddShelfOfTen(s);
  const fs::path page = s.WritePage("JAZZ.HTM");
  // Each search starts from an empty box; case and accents are ignored on
  // both sides, and every word must be found in some field.
  const struct {
    std::string typed;
    std::vector<int> entries;
    std::string total;
  } cases[] = {
      {"", {1, 2, 3, 4, 7, 8, 9, 10, 11, 12}, "134.50"},
      {"blue", {1}, "12.50"},
      {"CAFE", {2, 3}, "2.75"},
      {"caf\u00e9", {2, 3}, "2.75"},
      {"osterlen", {7}, "9.50"},
      {"\u00c5ngest", {9}, "3.00"},
      {"miles kind", {1}, "12.50"},
      {"c-1", {1, 10, 11, 12}, "19.25"},
      {"<script>", {4}, "100.00"},
      {"gone", {}, "0.00"},  // deleted: not in the page
      {"zzz", {}, "0.00"},
  };
  Json steps = Json::array();
  for (const auto& c : cases) {
    steps.push_back({{"do", "type"}, {"text", c.typed}, {"clear", true}});
    steps.push_back({{"do", "read"}});
  }
  Json report = Drive(page, {{"steps", steps}});
  ASSERT_EQ(report["results"].size(), steps.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Json& read = report["results"][2 * i + 1];
    const auto& c = cases[i];
    EXPECT_EQ(Entries(read), c.entries) << "typed: " << c.typed;
    EXPECT_EQ(read["shown"], std::to_string(c.entries.size())) << "typed: " << c.typed;
    EXPECT_EQ(read["of"], "10") << "typed: " << c.typed;
    EXPECT_EQ(read["total"], c.total) << "typed: " << c.typed;
    EXPECT_EQ(read["none"], c.entries.empty()) << "typed: " << c.typed;
  }
  const Json& first = report["results"][1];
  EXPECT_EQ(first["catalogs"][0],
            "JAZZ \u2014 COLLECTOR \u2014 10 entries in use, value total 134.50");
  EXPECT_EQ(first["written"].get<std::string>().substr(0, 4), "2023");
}

// Years and values as numbers, blanks last both ways, ties in entry order;
// titles in the reading order of the page's language, or of the browser's
// when the page names none.
TEST(PageInBrowser, HeadingsSortAndReverse) {
  NEEDS_CHROMIUM();
  Shelf s;
  AddShelfOfTen(s);
  toolbox::HtmlOptions swedish;
  swedish.language = "sv-SE";
  const fs::path sv = s.WritePage("SV.HTM", {}, swedish);
  const fs::path plain = s.WritePage("PLAIN.HTM");
  const std::vector<int> svTitles = {4, 10, 2, 3, 12, 1, 11, 8, 9, 7};
  const std::vector<int> rootTitles = {4, 10, 9, 2, 3, 12, 1, 11, 7, 8};
  const Json steps = {
      {{"do", "click"}, {"heading", "YEAR RELEASED"}},
      {{"do", "read"}},
      {{"do", "click"}, {"heading", "YEAR RELEASED"}},
      {{"do", "read"}},
      {{"do", "click"}, {"heading", "VALUE"}},
      {{"do", "read"}},
      {{"do", "click"}, {"heading", "TITLE"}},
      {{"do", "read"}},
      {{"do", "click"}, {"heading", "TITLE"}},
      {{"do", "read"}},
      {{"do", "type"}, {"text", "c"}},
      {{"do", "read"}},
  };
  Json report = Drive(sv, {{"steps", steps}});
  ASSERT_EQ(report["results"].size(), steps.size());
  const Json& r = report["results"];
  EXPECT_EQ(Entries(r[1]), (std::vector<int>{1, 11, 8, 9, 2, 12, 7, 4, 10, 3}));
  EXPECT_EQ(r[1]["headings"][4]["sort"], "ascending");
  EXPECT_EQ(Entries(r[3]), (std::vector<int>{10, 4, 7, 12, 2, 9, 8, 1, 11, 3}));
  EXPECT_EQ(r[3]["headings"][4]["sort"], "descending");
  EXPECT_EQ(Entries(r[5]), (std::vector<int>{11, 3, 2, 10, 9, 12, 7, 1, 4, 8}));
  EXPECT_EQ(r[5]["headings"][4]["sort"], nullptr);
  EXPECT_EQ(r[5]["headings"][6]["sort"], "ascending");
  EXPECT_EQ(Entries(r[7]), svTitles);
  std::vector<int> reversed(svTitles.rbegin(), svTitles.rend());
  EXPECT_EQ(Entries(r[9]), reversed);
  // The search keeps the order: the rows holding a "c", reversed by title.
  EXPECT_EQ(Entries(r[11]), (std::vector<int>{7, 9, 8, 11, 1, 12, 3, 2, 10, 4}));

  // Without a language in the page the browser's decides.
  const Json byTitle = {{{"do", "click"}, {"heading", "TITLE"}}, {{"do", "read"}}};
  report = Drive(plain, {{"steps", byTitle}, {"lang", "sv-SE"}});
  EXPECT_EQ(report["results"][1]["lang"], "");
  EXPECT_EQ(Entries(report["results"][1]), svTitles);
  report = Drive(plain, {{"steps", byTitle}, {"lang", "en-US"}});
  EXPECT_EQ(Entries(report["results"][1]), rootTitles);
}

// Stored text that would be markup shows as text: no element is made of
// it, no script runs, and the catalog's name and labels are text as well.
TEST(PageInBrowser, MarkupInTheCatalogShowsAsText) {
  NEEDS_CHROMIUM();
  Shelf s;
  AddShelfOfTen(s);
  const std::string odd = "<I>&\"'";
  s.Add(odd, 3, {{.title = "</script><b>BOLD</b>", .artist = "X", .number = "Q1"}},
        {Patch::Text(2, storage::control::kNoteLabel, "<B>"),
         Patch::Text(14, storage::control::kLabelText, "</SCRIPT><!--")});
  const fs::path page = s.WritePage("ODD.HTM", {"JAZZ", odd});
  Json report = Drive(page, {{"steps",
                              {{{"do", "type"}, {"text", "script"}},
                               {{"do", "read"}},
                               {{"do", "select"}, {"catalog", "1"}},
                               {{"do", "read"}}}}});
  ASSERT_EQ(report["results"].size(), 4u);
  const Json& all = report["results"][1];
  ASSERT_EQ(all["rows"].size(), 2u);
  EXPECT_EQ(all["rows"][0][0], "JAZZ");
  EXPECT_EQ(all["rows"][0][3], "<script>alert(\"x\")</script>");
  EXPECT_EQ(all["rows"][0][4], "O'NEIL & \"SONS\" <!--");
  EXPECT_EQ(all["rows"][1][0], odd);
  EXPECT_EQ(all["rows"][1][3], "</script><b>BOLD</b>");
  EXPECT_EQ(all["markup"], 0);
  EXPECT_EQ(all["scripts"], 1);  // the page's own; the data block is gone once read
  EXPECT_EQ(all["title"], "JAZZ, " + odd);
  EXPECT_EQ(all["heading"], "JAZZ, " + odd);
  EXPECT_EQ(all["headings"][6]["label"], "NOTE / <B>");
  const Json& one = report["results"][3];
  EXPECT_EQ(one["headings"][5]["label"], "<B>");
  EXPECT_EQ(one["headings"][14]["label"], "</SCRIPT><!--");
  EXPECT_EQ(one["catalogs"][1], odd + " \u2014 ADVANCED \u2014 1 entry in use, value total 0.00");
}

// Nothing the page does asks for anything: not when it opens, not when it
// searches, sorts, scrolls or switches catalogs. An image asked for on
// purpose shows that the watch sees requests, and that the page's policy
// refuses them.
TEST(PageInBrowser, MakesNoRequest) {
  NEEDS_CHROMIUM();
  Shelf s;
  AddShelfOfTen(s);
  AddShelfOfTen(s, "WANTS");
  const fs::path page = s.WritePage("TWO.HTM", {"JAZZ", "WANTS"});
  Json report = Drive(page, {{"steps",
                              {{{"do", "type"}, {"text", "blue"}},
                               {{"do", "click"}, {"heading", "TITLE"}},
                               {{"do", "click"}, {"heading", "CATALOG"}},
                               {{"do", "select"}, {"catalog", "1"}},
                               {{"do", "scroll"}, {"to", "bottom"}},
                               {{"do", "read"}}}}});
  ASSERT_EQ(report["results"].size(), 6u);
  EXPECT_EQ(report["results"][5]["shown"], "1");
  EXPECT_EQ(report["requests"], Json::array()) << report["requests"].dump(1);

  report = Drive(page, {{"steps", {{{"do", "probe"}}}}}, true);
  ASSERT_EQ(report["console"].size(), 1u);
  EXPECT_NE(report["console"][0].get<std::string>().find("violates the following Content "
                                                         "Security Policy directive"),
            std::string::npos);
  ASSERT_EQ(report["results"].size(), 1u);
  EXPECT_EQ(report["results"][0]["loaded"], false);
  EXPECT_EQ(report["results"][0]["violations"], Json::array({"img-src"}));
  ASSERT_EQ(report["requests"].size(), 1u);
  EXPECT_EQ(report["requests"][0]["url"], "file:///vellora-probe.png");
}

// At a phone's width only the table's own box scrolls sideways; the page
// and everything above the table stay within the screen.
TEST(PageInBrowser, PhoneWidthScrollsOnlyTheTable) {
  NEEDS_CHROMIUM();
  Shelf s;
  tools::CatalogPlan plan{.dir = s.dir.path.string(), .name = "JAZZ", .entries = 300, .level = 5};
  tools::WriteCatalog(plan);
  plan.name = "WANTS";
  plan.level = 1;
  plan.writeSettings = false;
  tools::WriteCatalog(plan);
  const fs::path page = s.WritePage("PHONE.HTM", {"JAZZ", "WANTS"});
  Json report = Drive(page, {{"width", 360},
                             {"height", 740},
                             {"mobile", true},
                             {"steps", {{{"do", "layout"}}, {{"do", "read"}}}}});
  ASSERT_EQ(report["results"].size(), 2u);
  const Json& l = report["results"][0];
  EXPECT_EQ(l["viewport"], 360) << l.dump();
  EXPECT_LE(l["pageScrollWidth"], l["pageClientWidth"]) << l.dump();
  EXPECT_EQ(l["pageScrolled"], 0) << l.dump();
  EXPECT_LE(l["headerRight"].get<double>(), 360.0) << l.dump();
  EXPECT_LE(l["boxRight"].get<double>(), 360.0) << l.dump();
  EXPECT_GT(l["boxScrollWidth"], l["boxClientWidth"]) << l.dump();
  EXPECT_EQ(report["results"][1]["shown"], "600");
}

// The keyboard reaches the table's box and every heading from the search
// box; Enter and Space sort, the focus stays put and is drawn.
TEST(PageInBrowser, UsableWithTheKeyboard) {
  NEEDS_CHROMIUM();
  Shelf s;
  AddShelfOfTen(s);
  const fs::path page = s.WritePage("KEYS.HTM");
  Json report = Drive(page, {{"steps",
                              {{{"do", "type"}, {"text", ""}},
                               {{"do", "keys"}, {"keys", {"TAB"}}},
                               {{"do", "keys"}, {"keys", {"TAB"}}},
                               {{"do", "keys"}, {"keys", {"TAB", "TAB", "ENTER"}}},
                               {{"do", "read"}},
                               {{"do", "keys"}, {"keys", {"SPACE"}}},
                               {{"do", "read"}}}}});
  ASSERT_EQ(report["results"].size(), 7u);
  const Json& box = report["results"][1];
  EXPECT_EQ(box["tag"], "MAIN");  // the table's box scrolls with the arrow keys
  EXPECT_EQ(box["outlineStyle"], "solid");
  const Json& first = report["results"][2];
  EXPECT_EQ(first["tag"], "BUTTON");
  EXPECT_EQ(first["text"], "ENTRY");
  EXPECT_EQ(first["outlineStyle"], "solid");
  EXPECT_EQ(first["outlineWidth"], "3px");
  const Json& title = report["results"][3];
  EXPECT_EQ(title["text"].get<std::string>().rfind("TITLE", 0), 0u) << title.dump();
  EXPECT_EQ(title["outlineStyle"], "solid");
  EXPECT_EQ(report["results"][4]["headings"][2]["sort"], "ascending");
  EXPECT_EQ(report["results"][6]["headings"][2]["sort"], "descending");
  EXPECT_EQ(Entries(report["results"][6]).front(), 8);  // ZEBRA
}

// A PROFESSIONAL catalog with its own labels for every field that has one,
// deleted entries asked for, code page 437 glyphs, control codes, line
// breaks and leading blanks: every cell of every row as the catalog holds it.
TEST(PageInBrowser, ProfessionalCatalogShowsEveryField) {
  NEEDS_CHROMIUM();
  Shelf s;
  std::vector<Patch> labels = {Patch::Text(2, storage::control::kNoteLabel, "MEMO"),
                               Patch::Text(3, storage::control::kLocationLabel, "BIN")};
  const char* const custom[] = {"AUTHOR",    "MIXER", "GUEST",     "FORM", "PEAK \x9C",
                                "YEAR PEAK", "BRAND", "PRESS NO.", "RUN"};
  for (int i = 0; i < 9; ++i)
    labels.push_back(Patch::Text(storage::control::kFirstAdvancedLabelRecord + i,
                                 storage::control::kLabelText, custom[i]));
  auto full = [](std::string tag) {
    std::map<int, std::string> more;
    const int slots[] = {
        slot::kWriter,         slot::kProducer,     slot::kOther,   slot::kType,
        slot::kHighestChart,   slot::kYearEndChart, slot::kLabel,   slot::kMfgrCatalogNumber,
        slot::kPressingNumber, slot::kTime,         slot::kIntro,   slot::kOutro,
        slot::kRotation,       slot::kLastPlayed,   slot::kLocation};
    for (int sl : slots) more[sl] = tag;
    return more;
  };
  std::map<int, std::string> glyphs = full("\xB0\xB1\xB2");
  glyphs[slot::kWriter] = "M\x94TLEY \x01\x02\x03";
  glyphs[slot::kHighestChart] = "12";
  glyphs[slot::kTime] = "3:05";
  glyphs[slot::kLocation] = "\xC9\xCD\xBB \x7F";
  s.Add("PRO", 5,
        {
            {.title = "STRA\xE1"
                      "E \x9C\x9D",
             .artist = "A\nB",
             .year = "1971",
             .note = "CR\rHERE \x0E",
             .value = "7.25",
             .number = "  B5",
             .more = glyphs},
            {.title = "DELETED ONE",
             .artist = "GONE",
             .value = "3",
             .number = "D1",
             .status = 9,
             .more = full("OLD")},
            {.title = "PLAIN",
             .artist = "P",
             .year = "1980",
             .value = "1",
             .number = "P1",
             .more = full("X")},
        },
        labels);
  toolbox::HtmlOptions options;
  options.withDeleted = true;
  const fs::path page = s.WritePage("PRO.HTM", {}, options);
  Json report = Drive(page, {{"width", 1400}, {"steps", {{{"do", "read"}}}}});
  ASSERT_EQ(report["results"].size(), 1u);
  const Json& r = report["results"][0];
  std::vector<std::string> headings;
  for (const Json& h : r["headings"]) headings.push_back(h["label"]);
  EXPECT_EQ(
      headings,
      (std::vector<std::string>{
          "ENTRY",       "STATUS",    "CATALOG NUMBER", "TITLE",       "ARTIST", "YEAR RELEASED",
          "MEMO",        "VALUE",     "AUTHOR",         "MIXER",       "GUEST",  "FORM",
          "PEAK \u00a3", "YEAR PEAK", "BRAND",          "PRESS NO.",   "RUN",    "TIME",
          "INTRO",       "OUTRO",     "ROTATION",       "LAST PLAYED", "BIN"}));
  const std::string shade = "\u2591\u2592\u2593";
  const std::vector<std::vector<std::string>> rows = {
      {"1",
       "IN USE",
       "  B5",
       "STRA\u00dfE \u00a3\u00a5",
       "A B",
       "1971",
       "CR HERE \u266b",
       "7.25",
       "M\u00f6TLEY \u263a\u263b\u2665",
       shade,
       shade,
       shade,
       "12",
       shade,
       shade,
       shade,
       shade,
       "3:05",
       shade,
       shade,
       shade,
       shade,
       "\u2554\u2550\u2557 \u2302"},
      {"2",   "DELETED", "D1",  "DELETED ONE", "GONE", "",    "",    "3",
       "OLD", "OLD",     "OLD", "OLD",         "OLD",  "OLD", "OLD", "OLD",
       "OLD", "OLD",     "OLD", "OLD",         "OLD",  "OLD", "OLD"},
      {"3", "IN USE", "P1", "PLAIN", "P", "1980", "",  "1", "X", "X", "X", "X",
       "X", "X",      "X",  "X",     "X", "X",    "X", "X", "X", "X", "X"},
  };
  ASSERT_EQ(r["rows"].size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(r["rows"][i].get<std::vector<std::string>>(), rows[i]) << "row " << i + 1;
  EXPECT_EQ(r["deleted"], Json::array({false, true, false}));
  EXPECT_EQ(r["catalogs"][0],
            "PRO \u2014 PROFESSIONAL \u2014 2 entries in use, value total 8.25; 1 deleted shown");
  EXPECT_EQ(r["shown"], "3");
  EXPECT_EQ(r["total"], "11.25");  // the rows shown, the deleted one among them
}

// With several catalogs a column says which each entry is in, and the
// switch shows one catalog with its own columns, labels and figures.
TEST(PageInBrowser, SeveralCatalogsAndTheSwitch) {
  NEEDS_CHROMIUM();
  Shelf s;
  s.Add("JAZZ", 3,
        {{.title = "BLUE TRAIN",
          .artist = "COLTRANE",
          .value = "20",
          .number = "J1",
          .more = {{slot::kLabel, "BLUE NOTE"}}},
         {.title = "GIANT STEPS", .artist = "COLTRANE", .value = "15", .number = "J2"}},
        {Patch::Text(2, storage::control::kNoteLabel, "MEMO")});
  s.Add("WANTS", 1,
        {{.title = "BLUE TRAIN", .artist = "COLTRANE", .value = "40", .number = "W1"},
         {.title = "A LOVE SUPREME", .artist = "COLTRANE", .value = "25", .number = "W2"}});
  const fs::path page = s.WritePage("TWO.HTM", {"JAZZ", "WANTS"});
  Json report = Drive(page, {{"steps",
                              {{{"do", "type"}, {"text", "blue train"}},
                               {{"do", "read"}},
                               {{"do", "select"}, {"catalog", "1"}},
                               {{"do", "read"}},
                               {{"do", "select"}, {"catalog", "-1"}},
                               {{"do", "click"}, {"heading", "CATALOG"}},
                               {{"do", "click"}, {"heading", "CATALOG"}},
                               {{"do", "read"}}}}});
  ASSERT_EQ(report["results"].size(), 8u);
  const Json& all = report["results"][1];
  EXPECT_EQ(all["rows"], Json::parse(R"([
      ["JAZZ","1","J1","BLUE TRAIN","COLTRANE","","","20","","","","","","","BLUE NOTE","",""],
      ["WANTS","1","W1","BLUE TRAIN","COLTRANE","","","40","","","","","","","","",""]])"));
  EXPECT_EQ(all["headings"][0]["label"], "CATALOG");
  EXPECT_EQ(all["headings"][6]["label"], "MEMO / NOTE");
  EXPECT_EQ(all["shown"], "2");
  EXPECT_EQ(all["of"], "4");
  EXPECT_EQ(all["total"], "60.00");
  const Json& wants = report["results"][3];
  EXPECT_EQ(wants["rows"], Json::parse(R"([["1","W1","BLUE TRAIN","COLTRANE","","","40"]])"));
  EXPECT_EQ(wants["headings"].size(), 7u);
  EXPECT_EQ(wants["headings"][5]["label"], "NOTE");
  EXPECT_EQ(wants["of"], "2");
  EXPECT_EQ(wants["total"], "40.00");
  EXPECT_EQ(Entries(report["results"][7], 1), (std::vector<int>{1, 1}));
  EXPECT_EQ(report["results"][7]["rows"][0][0], "WANTS");  // by catalog, reversed
}

// Many entries: only the rows in view are drawn, the last is reached by
// scrolling, and the count and total of a search agree with the catalog.
TEST(PageInBrowser, ManyEntriesDrawOnlyTheRowsInView) {
  NEEDS_CHROMIUM();
  Shelf s;
  tools::CatalogPlan plan{
      .dir = s.dir.path.string(), .name = "BIG", .entries = 20000, .level = 3, .markEvery = 7};
  const uint32_t marked = tools::WriteCatalog(plan);
  // The marked titles' values, read as the reports read them.
  toolbox::Catalog cat = toolbox::OpenCurrentCatalog(s.paths);
  toolbox::EntryReader reader(cat);
  toolbox::EntryRecords e;
  double total = 0;
  while (reader.Next(e))
    if (e.status == storage::status::kInUse &&
        storage::TextView(e.catalog, storage::catalog::kTitle).find("MOONGLOW") !=
            std::string::npos)
      total += NumericValue(storage::TextView(e.catalog, storage::catalog::kValue));
  const fs::path page = s.WritePage("BIG.HTM");
  Json report = Drive(page, {{"height", 800},
                             {"steps",
                              {{{"do", "read"}},
                               {{"do", "scroll"}, {"to", "bottom"}},
                               {{"do", "read"}},
                               {{"do", "type"}, {"text", "moonglow"}},
                               {{"do", "read"}},
                               {{"do", "click"}, {"heading", "ENTRY"}},
                               {{"do", "click"}, {"heading", "ENTRY"}},
                               {{"do", "read"}}}}});
  ASSERT_EQ(report["results"].size(), 8u);
  const Json& top = report["results"][0];
  EXPECT_EQ(top["shown"], "20000");
  EXPECT_LT(top["rows"].size(), 80u);
  EXPECT_EQ(Entries(top).front(), 1);
  const Json& bottom = report["results"][2];
  EXPECT_LT(bottom["rows"].size(), 80u);
  EXPECT_EQ(Entries(bottom).back(), 20000);
  const Json& found = report["results"][4];
  EXPECT_EQ(found["shown"], std::to_string(marked));
  EXPECT_EQ(found["total"], toolbox::Amount(total));
  EXPECT_EQ(Entries(report["results"][7]).front(), 19999);  // the last marked, 7 x 2857
}

}  // namespace
}  // namespace vellora::test
