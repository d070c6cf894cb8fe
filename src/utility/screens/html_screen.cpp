// The web page export on the screen, in the catalog's colours and keys: the
// catalogs the page holds, its file name and whether deleted entries go in.
#include "utility/screens/html_screen.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "platform/error.h"
#include "storage/catalog_lock.h"
#include "storage/codec.h"
#include "toolbox/catalogs.h"
#include "toolbox/html_export.h"
#include "utility/screens/frame.h"

namespace vellora::toolbox {

namespace {

// The screen is one loop over local state: the chosen catalogs with their record counts, the file
// name and the switch for deleted entries. Each pass redraws everything from that state, waits for
// one key and changes it. F4 replaces the catalogs as a set, and F5 locks the ones the menu does
// not hold and streams the page through an OutputFile. The outcome of an action is kept as lines
// that the next pass draws, and its first line goes to the menu when the user leaves.
constexpr int kListFirst = 6, kListRows = 11;

// The catalogs of a list of names typed on the screen: blanks or commas
// between them; none gives the current catalog.
std::vector<std::string> NamesTyped(const std::string& typed) {
  std::vector<std::string> names;
  std::string name;
  // The blank added at the end closes the last name, so nothing is left over after the loop. "ONE,
  // TWO" gives ONE at the comma, nothing at the blank after it because the name is empty then, and
  // TWO at the added blank.
  for (char ch : typed + " ") {
    if (ch == ' ' || ch == ',') {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name += ch;
    }
  }
  return names;
}

std::string Padded(std::string s, size_t width) {
  // Only widens: a text longer than the width is kept whole and pushes the columns after it to the
  // right.
  s.resize(std::max(s.size(), width), ' ');
  return s;
}

std::string Run(Frame& f) {
  const PathResolver& paths = f.paths;
  Catalog current;
  try {
    current = OpenCurrentCatalog(paths);
  } catch (const std::exception& e) {
    return std::string("CANNOT READ THE CATALOG: ") + e.what();
  }
  std::vector<Catalog> catalogs = {current};
  // records[i] belongs to catalogs[i], and the drawing loop indexes both with the same i. Code
  // that changes the catalogs must run count() before the next redraw.
  std::vector<uint64_t> records;
  std::string name = DefaultHtmlName(current);
  // Once a name has been typed, F4 no longer replaces it with the default name of the first
  // catalog.
  bool nameTyped = false, withDeleted = false;
  std::vector<std::string> result;
  auto count = [&] {
    records.clear();
    for (const Catalog& cat : catalogs) records.push_back(EntryReader(cat).total());
  };
  try {
    count();
  } catch (const std::exception& e) {
    return std::string("CANNOT READ THE CATALOG: ") + e.what();
  }
  for (;;) {
    f.Begin("EXPORT TO A WEB PAGE",
            " F5-WRITE  F2-DELETED ON/OFF  F3-FILE NAME  F4-CATALOGS  ESC/F10-BACK ");
    f.console.PrintAt(
        3, 1, "ONE PAGE FOR ANY BROWSER, ON A PHONE TOO, WITH NO NETWORK AND NO OTHER FILE.");
    f.console.PrintAt(5, 1, "CATALOGS IN THE PAGE (F4 TO NAME OTHERS):");
    for (size_t i = 0; i < catalogs.size() && i < kListRows; ++i) {
      const Catalog& cat = catalogs[i];
      std::string line = Padded(cat.names().catalogFileName, 16) + Padded(cat.levelName, 15) +
                         std::to_string(records[i]) + " RECORDS";
      // The last row becomes a count when the list is too long: with 15 catalogs, rows 0 to 9 show
      // ten of them and row 10 says AND 5 MORE. Exactly 11 catalogs are all listed.
      if (i + 1 == kListRows && catalogs.size() > kListRows)
        line = "AND " + std::to_string(catalogs.size() - i) + " MORE";
      f.Glyphs(kListFirst + static_cast<int>(i), 3, line, 77);
    }
    f.Glyphs(19, 1, "FILE NAME:       " + name, 79);
    f.console.PrintAt(
        20, 1, std::string("DELETED ENTRIES: ") + (withDeleted ? "WRITTEN TOO" : "LEFT OUT"));
    for (size_t i = 0; i < result.size() && i < 2; ++i) f.Line(22 + static_cast<int>(i), result[i]);
    KeyCode key = f.Key();
    if (Frame::Leaves(key)) return result.empty() ? std::string() : result.front();
    if (Frame::FKey(key, 2)) {
      withDeleted = !withDeleted;
    } else if (Frame::FKey(key, 3)) {
      f.console.Blank(19, 18, 62);
      f.console.LocateShow(19, 18, true);
      std::string typed = storage::TrimRight(f.keyboard.ReadLine());
      // An empty line or one holding an Esc character keeps the name as it was.
      if (!typed.empty() && typed.find('\x1B') == std::string::npos) {
        name = storage::UpperName(typed);
        nameTyped = true;
      }
      result.clear();
    } else if (Frame::FKey(key, 4)) {
      // Names with blanks between them; none for the current catalog. A
      // list that cannot be used leaves the one before.
      const std::string prompt = "CATALOGS (NONE: " + current.names().catalogName + "): ";
      f.Line(21, prompt);
      // The cursor goes just behind the prompt, but never past column 61, so a long catalog name
      // still leaves room to type.
      f.console.LocateShow(21, static_cast<int>(std::min<size_t>(prompt.size(), 60)) + 1, true);
      std::string typed = f.keyboard.ReadLine();
      result.clear();
      if (typed.find('\x1B') != std::string::npos) continue;
      try {
        std::vector<std::string> files;
        for (const std::string& n : NamesTyped(typed)) {
          std::optional<std::string> file = CatalogFileNameOf(n);
          if (!file) throw CatalogProblem("\"" + n + "\" is not a catalog's name");
          files.push_back(*file);
        }
        std::vector<Catalog> chosen = OpenCatalogs(paths, files);
        // count() empties the records before it reads, so a catalog that fails halfway would leave
        // a short list. The old counts are kept aside and the second swap puts the old catalogs
        // back, which keeps both lists in step.
        std::vector<uint64_t> before = records;
        std::swap(catalogs, chosen);
        try {
          count();
        } catch (...) {
          std::swap(catalogs, chosen);
          records = before;
          throw;
        }
        if (!nameTyped) name = DefaultHtmlName(catalogs.front());
      } catch (const std::exception& e) {
        result = {std::string("CANNOT USE THE CATALOGS: ") + e.what()};
      }
    } else if (Frame::FKey(key, 5)) {
      result.clear();
      f.Line(22, "WRITING THE PAGE...");
      // Needed here because the work below runs without waiting for a key, which is where the
      // screen is otherwise presented.
      f.Show();
      ProgressLine progress;
      try {
        // The menu holds the current catalog; the others are held while
        // they are read.
        std::vector<std::unique_ptr<storage::CatalogLock>> locks;
        for (const Catalog& cat : catalogs) {
          if (SameCatalog(cat.names().catalogFileName, current.names().catalogFileName)) continue;
          locks.push_back(std::make_unique<storage::CatalogLock>());
          if (!locks.back()->Acquire(paths, cat.names()))
            throw CatalogProblem(storage::CatalogInUseText(cat.names()));
        }
        // Made only after every lock is held, so a catalog in use ends the attempt before there is
        // any output. The locks are declared earlier in the same block and therefore outlive it.
        OutputFile out(paths.Resolve(name), catalogs);
        HtmlOptions options;
        options.withDeleted = withDeleted;
        options.language = LanguageOfEnvironment();
        HtmlReport r = ExportHtml(
            catalogs, options, [&](std::string_view piece) { out.Write(piece); },
            [&](uint64_t done, uint64_t total) {
              if (!progress.Due(done, total)) return;
              f.Line(22, "WRITING: " + progress.Text(done, total));
              f.Show();
            });
        // Reached only when ExportHtml has returned normally; an exception from it skips the
        // commit.
        out.Commit();
        result = HtmlSummary(r, name);
      } catch (const CatalogProblem& e) {
        result = {std::string("WRITING FAILED: ") + e.what()};
      } catch (const PlatformError& e) {
        result = {std::string("WRITING FAILED: ") + e.what()};
      }
    }
  }
}

}  // namespace

// The line for the menu may name a file or catalog read from the settings,
// so it is made printable.
std::string HtmlExportScreen(Frame& f) { return Printable(Run(f)); }

}  // namespace vellora::toolbox
