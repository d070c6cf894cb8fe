// The web page's writer without a browser: how stored text is escaped and
// converted, what the data block holds for one catalog and for several,
// and the command line with its errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "session/fields.h"
#include "storage/catalog_lock.h"
#include "storage/codec.h"
#include "toolbox/export.h"
#include "utility/html_fixture.h"

namespace vellora::test {
namespace {

using namespace html;

TEST(HtmlText, EscapedForScriptDataAndForMarkup) {
  const struct {
    std::string in, json, markup;
  } cases[] = {
      {"</script><!--", R"("\u003c/script\u003e\u003c!--")", "&lt;/script&gt;&lt;!--"},
      {"A & \"B\" 'C'", R"("A \u0026 \"B\" 'C'")", "A &amp; &quot;B&quot; &#39;C&#39;"},
      {"BACK\\SLASH", R"("BACK\\SLASH")", "BACK\\SLASH"},
      {"LINE\nTWO\rEND", R"("LINE\nTWO\rEND")", "LINE\nTWO\rEND"},
      {"CAF\x82 \xAB \x01\x7F", "\"CAF\xC3\xA9 \xC2\xBD \xE2\x98\xBA\xE2\x8C\x82\"",
       "CAF\xC3\xA9 \xC2\xBD \xE2\x98\xBA\xE2\x8C\x82"},
      {"", R"("")", ""},
  };
  for (const auto& c : cases) {
    std::string json, markup;
    toolbox::AppendJsonText(json, c.in);
    toolbox::AppendHtmlText(markup, c.in);
    EXPECT_EQ(json, c.json) << c.in;
    EXPECT_EQ(markup, c.markup) << c.in;
  }
}

// Every code of code page 437 comes out of the data block as the CSV export
// writes it, and none can end the script element or start markup in it.
TEST(HtmlText, EveryCodeConvertsAsTheCsvExportDoes) {
  for (int code = 0; code < 256; ++code) {
    const std::string stored(1, static_cast<char>(code));
    std::string json, csv;
    toolbox::AppendJsonText(json, stored);
    toolbox::AppendCsvField(csv, stored);
    if (csv.size() > 1 && csv.front() == '"') {  // quoted: a quote doubled, or a break
      csv = csv.substr(1, csv.size() - 2);
      if (csv == "\"\"") csv = "\"";
    }
    for (char ch : json) {
      const auto u = static_cast<unsigned char>(ch);
      EXPECT_TRUE(u >= 32 && ch != '<' && ch != '>' && ch != '&')
          << "code " << code << ": " << json;
    }
    EXPECT_EQ(Json::parse(json).get<std::string>(), csv) << "code " << code;
  }
}

TEST(HtmlText, LanguageOfTheLocale) {
  const struct {
    const char* locale;
    const char* language;
  } cases[] = {
      {"sv_SE.UTF-8", "sv-SE"},
      {"de_DE@euro", "de-DE"},
      {"fr", "fr"},
      {"es_419.UTF-8", "es-419"},
      {"ast_ES", "ast-ES"},
      {"C", ""},
      {"POSIX", ""},
      {"C.UTF-8", ""},
      {"", ""},
      {"en_us", "en"},
      {"\"><script>", ""},
      {"english", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(toolbox::LanguageOfLocale(c.locale), c.language) << c.locale;
}

// A catalog at ADVANCED with custom labels, entries of every status, a value
// that is not a number, and stored text that would be markup.
void AddJazz(Shelf& s) {
  s.Add("JAZZ", 3,
        {
            {.title = "KIND OF BLUE",
             .artist = "MILES DAVIS",
             .year = "1959",
             .value = "12.50",
             .number = "C-1",
             .more = {{slot::kLabel, "COLUMBIA"}}},
            {.title = "</script><!--", .artist = "A & B", .value = "x", .number = "C-2"},
            {.status = storage::status::kNone},  // never saved
            {.title = "GONE", .artist = "NOBODY", .value = "50", .number = "C-4", .status = 9},
            {.title = "ODD", .artist = "STATUS", .number = "C-5", .status = 1},
            {.title = "CAF\x82", .note = "LINE\nTWO", .value = "1.5", .number = "  C-6"},
        },
        {Patch::Text(2, storage::control::kNoteLabel, "MEMO"),
         Patch::Text(14, storage::control::kLabelText, "</SCRIPT>")});
}

TEST(HtmlPage, DataBlockHoldsTheEntriesAndTheFigures) {
  Shelf s;
  AddJazz(s);
  toolbox::HtmlReport report;
  const std::string page = s.Page({}, {}, &report);
  const std::string text = DataText(page);
  EXPECT_EQ(text.find('<'), std::string::npos);  // nothing in it can end the element
  const Json data = Data(page);

  ASSERT_EQ(data["catalogs"].size(), 1u);
  EXPECT_EQ(data["catalogs"][0]["name"], "JAZZ");
  EXPECT_EQ(data["catalogs"][0]["level"], "ADVANCED");
  const std::vector<std::string> labels = data["catalogs"][0]["labels"];
  EXPECT_EQ(labels, (std::vector<std::string>{"CATALOG NUMBER", "TITLE", "ARTIST", "YEAR RELEASED",
                                              "MEMO", "VALUE", "WRITER", "PRODUCER", "OTHER",
                                              "TYPE", "HIGHEST CHART", "YEAR END CHART", "LABEL",
                                              "</SCRIPT>", "PRESSING #"}));
  std::string kinds;
  for (const Json& c : data["columns"]) kinds += std::string(c["kind"]).substr(0, 1);
  EXPECT_EQ(kinds, "tttytvttttnnttt");  // text, year, value and chart numbers
  EXPECT_EQ(data["stride"], 4 + 15);
  EXPECT_EQ(data["deleted"], false);

  // In use only: entries 1, 2 and 6, the value as the reports read it.
  std::vector<Json> rows = Rows(data);
  ASSERT_EQ(rows.size(), 3u);
  const struct {
    int entry;
    double value;
    std::string number, title, note;
  } expected[] = {{1, 12.5, "C-1", "KIND OF BLUE", ""},
                  {2, 0, "C-2", "</script><!--", ""},
                  {6, 1.5, "  C-6", "CAF\xC3\xA9", "LINE\nTWO"}};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][0], 0);
    EXPECT_EQ(rows[i][1], expected[i].entry);
    EXPECT_EQ(rows[i][2], 0);
    EXPECT_EQ(rows[i][3].get<double>(), expected[i].value);
    EXPECT_EQ(rows[i][4], expected[i].number);
    EXPECT_EQ(rows[i][5], expected[i].title);
    EXPECT_EQ(rows[i][8], expected[i].note);
  }
  EXPECT_EQ(rows[0][4 + 12], "COLUMBIA");
  EXPECT_EQ(data["totals"][0]["inUse"], 3);
  EXPECT_EQ(data["totals"][0]["value"], "14.00");
  EXPECT_EQ(data["totals"][0]["deleted"], 0);

  // The record of status 1 is left out and reported.
  ASSERT_EQ(report.catalogs.size(), 1u);
  EXPECT_EQ(report.catalogs[0].rows.otherStatus, 1u);
  EXPECT_EQ(report.catalogs[0].rows.firstOther, 5u);
  EXPECT_TRUE(report.problems());

  // With the deleted entries: entry 4 too, marked, outside the in-use total.
  toolbox::HtmlOptions withDeleted;
  withDeleted.withDeleted = true;
  const Json all = Data(s.Page({}, withDeleted));
  rows = Rows(all);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2][1], 4);
  EXPECT_EQ(rows[2][2], 1);
  EXPECT_EQ(all["deleted"], true);
  EXPECT_EQ(all["totals"][0]["value"], "14.00");
  EXPECT_EQ(all["totals"][0]["deleted"], 1);
}

// The page asks for nothing: one policy that allows no source but its own
// script and style, and no address anywhere in it.
TEST(HtmlPage, SelfContainedWithAPolicyThatAllowsNothingElse) {
  Shelf s;
  AddJazz(s);
  toolbox::HtmlOptions swedish;
  swedish.language = "sv-SE";
  const std::string page = s.Page({}, swedish);
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"sv-SE\">", 0), 0u);
  const size_t csp = page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"");
  ASSERT_NE(csp, std::string::npos);
  EXPECT_LT(csp, page.find("<style>"));  // in force before anything it governs
  const std::string policy = page.substr(csp, page.find('>', csp) - csp);
  EXPECT_NE(policy.find("default-src 'none'; script-src 'sha256-"), std::string::npos) << policy;
  EXPECT_NE(policy.find("style-src 'sha256-"), std::string::npos) << policy;
  for (const char* address : {"http:", "https:", "src=", "href=", "url(", "@import"})
    EXPECT_EQ(page.find(address), std::string::npos) << address;
  // Written when the options say, in the local time.
  EXPECT_NE(page.find("<time datetime=\"20"), std::string::npos);
}

// Several catalogs in one page: the columns of the highest level, each
// catalog's labels, rows naming their catalog.
TEST(HtmlPage, SeveralCatalogs) {
  Shelf s;
  AddJazz(s);
  s.Add("WANTS", 1, {{.title = "BLUE TRAIN", .artist = "COLTRANE", .value = "30", .number = "W1"}});
  s.Add("PRO", 5, {{.title = "SO WHAT", .number = "P1", .more = {{slot::kLocation, "BIN 4"}}}},
        {Patch::Text(3, storage::control::kLocationLabel, "BIN")});
  const std::string page = s.Page({"WANTS", "jazz", "PRO"});
  const Json data = Data(page);
  ASSERT_EQ(data["catalogs"].size(), 3u);
  EXPECT_EQ(data["catalogs"][0]["labels"].size(), 6u);
  EXPECT_EQ(data["catalogs"][1]["labels"].size(), 15u);
  EXPECT_EQ(data["catalogs"][2]["labels"].size(), 21u);
  EXPECT_EQ(data["catalogs"][2]["labels"][20], "BIN");
  EXPECT_EQ(data["stride"], 4 + 21);
  std::vector<Json> rows = Rows(data);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0][0], 0);
  EXPECT_EQ(rows[0][5], "BLUE TRAIN");
  EXPECT_EQ(rows[0][4 + 20], "");  // WANTS has no page 3
  EXPECT_EQ(rows[1][0], 1);
  EXPECT_EQ(rows[4][0], 2);
  EXPECT_EQ(rows[4][4 + 20], "BIN 4");
  EXPECT_NE(page.find("<h1>WANTS, JAZZ, PRO</h1>"), std::string::npos);
  EXPECT_NE(page.find("<option value=\"2\">PRO</option>"), std::string::npos);
}

// ===========================================================================
// The command line

TEST(HtmlCommand, WritesThePageAndSaysWhat) {
  Shelf s;
  AddJazz(s);
  s.Add("WANTS", 1, {{.title = "BLUE TRAIN", .artist = "COLTRANE", .value = "30", .number = "W1"}});
  const fs::path out = s.dir.path / "OUT.HTM";
  ToolResult r = s.Run({"--export-html", out.string(), "--deleted"});
  EXPECT_EQ(r.status, 1) << r.output;  // the record of status 1 is a problem of the catalog
  EXPECT_NE(r.output.find("vellora-utility: WROTE A PAGE OF 4 ENTRIES (1 DELETED) TO "),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("JAZZ: LEFT OUT 1 RECORDS WITH A STATUS OTHER THAN IN USE OR DELETED "
                          "(FIRST: ENTRY 5)."),
            std::string::npos)
      << r.output;
  EXPECT_EQ(Rows(Data(ReadText(out))).size(), 4u);

  r = s.Run({"--export-html", out.string(), "--catalog", "WANTS"});
  EXPECT_EQ(r.status, 0) << r.output;
  Json data = Data(ReadText(out));
  ASSERT_EQ(data["catalogs"].size(), 1u);
  EXPECT_EQ(data["catalogs"][0]["name"], "WANTS");
  // A catalog named twice, in any case, is in the page once.
  r = s.Run({"--catalog=JAZZ", "--export-html=" + out.string(), "--catalog", "WANTS", "--catalog",
             "jazz"});
  data = Data(ReadText(out));
  ASSERT_EQ(data["catalogs"].size(), 2u);
  EXPECT_EQ(data["catalogs"][1]["name"], "WANTS");

  // Standard output, and the page's language from the locale.
  r = RunTool({"env", "LC_ALL=", "LC_COLLATE=", "LANG=sv_SE.UTF-8", kUtility, "--dir",
               s.dir.path.string(), "--export-html", "-", "--catalog", "WANTS"},
              false);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output.rfind("<!DOCTYPE html>\n<html lang=\"sv-SE\">", 0), 0u)
      << r.output.substr(0, 80);
  EXPECT_EQ(Rows(Data(r.output)).size(), 1u);
}

TEST(HtmlCommand, WrongUseAndCatalogsThatCannotBeRead) {
  Shelf s;
  AddJazz(s);
  const fs::path out = s.dir.path / "KEEP.HTM";
  std::ofstream(out) << "old";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"--export-html"}, 2, "option --export-html needs a value"},
      {{"--catalog", "JAZZ"}, 2, "--catalog goes with --export-html, --find"},
      {{"--export-csv", "-", "--catalog", "JAZZ"}, 2, "--catalog goes with --export-html, --find"},
      {{"--export-html", "-", "--stats"}, 2, "one at a time"},
      {{"--export-html", "-", "--catalog="}, 2, "--catalog: \"\" is not a catalog's name"},
      {{"--export-html", "-", "--catalog", "MY.CAT"},
       2,
       "--catalog: \"MY.CAT\" is not a catalog's name"},
      {{"--export-html", out.string(), "--help"}, 0, "--catalog NAME"},

      {{"--export-html", out.string(), "--catalog", "NONE"}, 1, "NONE.DAT: no such catalog file"},
      {{"--export-html", out.string(), "--catalog", "JAZZ", "--catalog", "NONE"},
       1,
       "NONE.DAT: no such catalog file"},
      {{"--export-html", (s.dir.path / "NO" / "X.HTM").string()}, 1, "X.HTM"},
      {{"--export-html", (s.dir.path / "JAZZ.DA2").string()}, 1, "one of the catalog's own files"},
  };
  const std::string second = ReadText(s.dir.path / "JAZZ.DA2");
  for (const auto& c : cases) {
    ToolResult r = s.Run(c.args);
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, c.status) << shown << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << shown << "\n" << r.output;
  }
  // Nothing replaced, no lock file for a catalog that is not there, and no
  // temporary left behind.
  EXPECT_EQ(ReadText(out), "old");
  EXPECT_EQ(ReadText(s.dir.path / "JAZZ.DA2"), second);
  EXPECT_FALSE(fs::exists(s.dir.path / "NONE.LCK"));
  for (const auto& e : fs::directory_iterator(s.dir.path))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

  // A catalog in use by another program is not read, and the page is not
  // written.
  storage::CatalogLock lock;
  ASSERT_TRUE(lock.Acquire(s.paths, storage::DeriveFileNames("JAZZ.DAT")));
  ToolResult r = s.Run({"--export-html", out.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("THE CATALOG JAZZ IS IN USE BY ANOTHER PROGRAM."), std::string::npos)
      << r.output;
  EXPECT_EQ(ReadText(out), "old");
}

// ===========================================================================
// The screen, in a terminal

std::string Shown(const TmuxSession& tmux, const std::string& text) {
  std::string pane = tmux.WaitFor(text);
  EXPECT_NE(pane.find(text), std::string::npos) << "never shown: " << text << "\n" << pane;
  return pane;
}

TEST(HtmlScreen, WritesThePagesAsAPersonWould) {
  ASSERT_TRUE(OnPath("tmux")) << "tmux is not installed";
  Shelf s;
  AddJazz(s);
  s.Add("WANTS", 1, {{.title = "BLUE TRAIN", .artist = "COLTRANE", .value = "30", .number = "W1"}});
  TmuxSession tmux("vellora-html-" + std::to_string(::getpid()), "html");
  ASSERT_TRUE(tmux.Start(s.dir.path, kUtility + " --dir " + s.dir.path.string() + "; sleep 30"));
  std::string pane = Shown(tmux, "<W> Write A Web Page");

  // The current catalog, into a file named after it.
  tmux.Keys("w");
  pane = Shown(tmux, " EXPORT TO A WEB PAGE ");
  EXPECT_NE(pane.find("  JAZZ.DAT        ADVANCED       6 RECORDS"), std::string::npos) << pane;
  EXPECT_NE(pane.find("FILE NAME:       JAZZ.HTM"), std::string::npos) << pane;
  tmux.Keys("F5");
  pane = Shown(tmux, "WROTE A PAGE OF 3 ENTRIES TO JAZZ.HTM.");
  EXPECT_NE(pane.find("JAZZ: LEFT OUT 1 RECORDS WITH A STATUS"), std::string::npos) << pane;
  EXPECT_EQ(Rows(Data(ReadText(s.dir.path / "JAZZ.HTM"))).size(), 3u);

  // Two catalogs, deleted entries too: the file takes the first one's name.
  tmux.Keys("F4");
  pane = Shown(tmux, "CATALOGS (NONE: JAZZ):");
  tmux.KeysWith({"-l", "WANTS jazz"});
  tmux.Keys("Enter");
  pane = Shown(tmux, "  WANTS.DAT       COLLECTOR      1 RECORDS");
  EXPECT_NE(pane.find("  JAZZ.DAT        ADVANCED       6 RECORDS"), std::string::npos) << pane;
  EXPECT_NE(pane.find("FILE NAME:       WANTS.HTM"), std::string::npos) << pane;
  tmux.Keys("F2");
  pane = Shown(tmux, "DELETED ENTRIES: WRITTEN TOO");
  tmux.Keys("F5");
  pane = Shown(tmux, "WROTE A PAGE OF 5 ENTRIES (1 DELETED) TO WANTS.HTM.");
  Json data = Data(ReadText(s.dir.path / "WANTS.HTM"));
  ASSERT_EQ(data["catalogs"].size(), 2u);
  EXPECT_EQ(data["catalogs"][0]["name"], "WANTS");
  EXPECT_EQ(Rows(data).size(), 5u);

  // A name the prompt would refuse leaves the list as it was; a catalog in
  // use elsewhere is not read, and the page before stays.
  tmux.Keys("F4");
  Shown(tmux, "CATALOGS (NONE: JAZZ):");
  tmux.KeysWith({"-l", "WANTS MY.CAT"});
  tmux.Keys("Enter");
  pane = Shown(tmux, "CANNOT USE THE CATALOGS: \"MY.CAT\" is not a catalog's name");
  EXPECT_NE(pane.find("  WANTS.DAT"), std::string::npos) << pane;
  const std::string before = ReadText(s.dir.path / "WANTS.HTM");
  {
    storage::CatalogLock lock;
    ASSERT_TRUE(lock.Acquire(s.paths, storage::DeriveFileNames("WANTS.DAT")));
    tmux.Keys("F5");
    pane = Shown(tmux, "WRITING FAILED: THE CATALOG WANTS IS IN USE BY ANOTHER PROGRAM.");
  }
  EXPECT_EQ(ReadText(s.dir.path / "WANTS.HTM"), before);

  // A file name typed; Esc goes back with the last word for the menu.
  tmux.Keys("F3");
  tmux.KeysWith({"-l", "pocket.htm"});
  tmux.Keys("Enter");
  pane = Shown(tmux, "FILE NAME:       POCKET.HTM");
  tmux.Keys("F5");
  Shown(tmux, "WROTE A PAGE OF 5 ENTRIES (1 DELETED) TO POCKET.HTM.");
  EXPECT_EQ(Rows(Data(ReadText(s.dir.path / "POCKET.HTM"))).size(), 5u);
  tmux.Keys("Escape");
  pane = Shown(tmux, "Select a function");
  EXPECT_NE(pane.find("WROTE A PAGE OF 5 ENTRIES (1 DELETED) TO POCKET.HTM."), std::string::npos)
      << pane;
}

}  // namespace
}  // namespace vellora::test
