// The web page's writer without a browser: how stored text is escaped and
// converted, what the data block holds for one catalog and for several,
// and the command line with its errors.
#include <gtest/gtest.h>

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
namespace lay = storage;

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
            {.status = lay::status::kNone},  // never saved
            {.title = "GONE", .artist = "NOBODY", .value = "50", .number = "C-4", .status = 9},
            {.title = "ODD", .artist = "STATUS", .number = "C-5", .status = 1},
            {.title = "CAF\x82", .note = "LINE\nTWO", .value = "1.5", .number = "  C-6"},
        },
        {Patch::Text(2, lay::control::kNoteLabel, "MEMO"),
         Patch::Text(14, lay::control::kLabelText, "</SCRIPT>")});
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
        {Patch::Text(3, lay::control::kLocationLabel, "BIN")});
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

}  // namespace
}  // namespace vellora::test
