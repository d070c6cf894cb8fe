// The lookup screen: a typed text on row 3, the entries that hold it below,
// a screenful at a time, the chosen one reversed and told in full under the
// list. The catalogs' folded keys are read once, as the screen opens, so
// that each typed character is answered from memory.
#include "utility/screens/lookup_screen.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/cp437.h"
#include "platform/error.h"
#include "platform/key_decode.h"
#include "storage/codec.h"
#include "storage/layout.h"
#include "toolbox/catalogs.h"
#include "toolbox/loans.h"
#include "toolbox/lookup.h"
#include "toolbox/wants.h"
#include "utility/screens/frame.h"

namespace vellora::toolbox {

namespace {

// Finds entries across the catalogs as a text is typed, and lends, takes back, shows or moves the
// chosen one. LookupView::Run loads the catalogs once and then loops: draw, take one key, act on
// it. Whatever changes the text or the deleted switch goes through Search, which replaces hits_
// and puts the choice back to the first row. The sub-screens (one entry, the loans, the pick list)
// run loops of their own over the same frame, typed-ahead keys and message_, and a message stands
// until the next key. Changes take the catalog's lock first, write, and then reload what they
// touched, so the lists don't show old loans or keys.
constexpr int kTextRow = 3, kHeadRow = 4, kFirstRow = 5, kLastRow = 20;
// Rows 5 to 20 make 16 listed entries. Paging, scrolling and the page count all reckon with this
// number; row 21 carries the page number and rows 22 and 23 the details, so kLastRow can't grow
// without moving those.
constexpr int kRows = kLastRow - kFirstRow + 1;
constexpr int kDetailRow = 22, kMessageRow = 24;
// The text starts in column 11, so 40 characters end in column 50 and leave the right of the row
// to the count of entries.
constexpr size_t kMaxTyped = 40;

const char* const kListKeys =
    " F2-DELETED  F3-LEND  F4-RETURN  F5-LOANS  F6-WANTS  ENTER-SHOW  ESC/F10-BACK ";

// The columns of a listed entry.
constexpr int kCatalogCol = 1, kEntryCol = 10, kMarkCol = 19, kNumberCol = 27, kTitleCol = 36,
              kArtistCol = 56, kYearCol = 70, kLoanCol = 75;

// A borrower's name or a note (UTF-8) as the screen shows it: each
// character in code page 437, an accented letter the code page lacks as its
// plain letter; characters it has no form for are left out.
std::string Shown(std::string_view utf8) {
  if (std::optional<std::string> cp437 = Cp437Of(utf8)) return *cp437;
  return Utf8ToCp437(utf8);
}

// Pads on the left so that numbers line up at their last digit: "12" at width 8 gets six blanks in
// front. A longer text comes back uncut.
std::string Right(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// Takes null for an entry that isn't lent. The due date is added only where one was given, and the
// overdue mark is judged against the day passed in.
std::string LoanLine(const Loan* l, const Date& today) {
  if (!l) return "NOT ON LOAN.";
  const LoanFields f = l->Fields();
  std::string s = "ON LOAN TO " + Shown(f.borrower) + " SINCE " + DateText(f.date);
  if (f.due) s += ", DUE " + DateText(*f.due);
  if (l->Overdue(today)) s += " (OVERDUE)";
  return s + ".";
}

class LookupView {
 public:
  // lookup_ is built with locks_, so locks_ has to stay declared before it: members are
  // initialized in the order of their declaration, not of this list.
  LookupView(Frame& f, const std::string& held)
      : f_(f), paths_(f.paths), locks_(f.paths), lookup_(f.paths, locks_) {
    if (!held.empty()) locks_.Adopt(held);
  }

  // The only way out returns an empty text, so a line for the menu comes from LookupScreen's
  // handlers alone. Problems that the steps don't catch themselves pass through this loop and end
  // the screen.
  std::string Run() {
    Load();
    Search();
    for (;;) {
      Draw();
      KeyCode key = Key();
      // Cleared after the key and before the action, so that the old message has been seen for one
      // drawing and the action can set a new one.
      message_.clear();
      if (Frame::Leaves(key)) return {};
      if (Frame::FKey(key, 2)) {
        deleted_ = !deleted_;
        Search();
      } else if (Frame::FKey(key, 3)) {
        // Chosen() is null while nothing is listed, so the keys that work on an entry do nothing
        // then.
        if (const LookupHit* h = Chosen()) Lend(*h);
      } else if (Frame::FKey(key, 4)) {
        if (const LookupHit* h = Chosen()) Return(*h);
      } else if (Frame::FKey(key, 5)) {
        LoansList();
      } else if (Frame::FKey(key, 6)) {
        PickWantList();
      } else if (Frame::Scan(key, scan::kDown)) {
        Move(1);
      } else if (Frame::Scan(key, scan::kUp)) {
        Move(-1);
      } else if (Frame::Scan(key, scan::kPgDn)) {
        Move(kRows);
      } else if (Frame::Scan(key, scan::kPgUp)) {
        Move(-kRows);
      } else if (!IsExtended(key)) {
        const int ch = FirstCode(key);
        if (ch == key::kEnter) {
          if (const LookupHit* h = Chosen()) ShowEntry(*h);
        } else if (ch == key::kBackspace) {
          if (!typed_.empty()) typed_.pop_back(), Search();
        } else if (ch >= 32 && typed_.size() < kMaxTyped) {
          typed_ += static_cast<char>(ch);
          Search();
        }
      }
    }
  }

 private:
  // Shows the screen during work; a key typed meanwhile is kept for later
  // rather than lost.
  void Present() {
    KeyCode key = f_.keyboard.Poll();
    if (!key.empty()) typedAhead_.push_back(key);
  }
  // Keys that Present put aside are handed out first, oldest first, before the keyboard is asked
  // again. The loops of this view read keys here and not from f_.Key(), or typed-ahead keys would
  // arrive out of order.
  KeyCode Key() {
    if (typedAhead_.empty()) return f_.Key();
    KeyCode key = typedAhead_.front();
    typedAhead_.erase(typedAhead_.begin());
    return key;
  }

  // Runs at the start and again after a new want list was chosen. The caller has to run Search
  // afterwards, because hits_ refers to catalogs by their index in lookup_.
  void Load() {
    f_.Begin("LOOK UP AN ENTRY", " ESC/F10 - BACK ");
    f_.Line(10, "READING THE CATALOGS...");
    Present();
    std::vector<std::string> files;
    try {
      files = CatalogsInDirectory(paths_);
    } catch (const CatalogProblem& e) {
      // The list of files stays empty here, and the load goes on with it. The check for an empty
      // message further down keeps this reason from being replaced by the plain "no catalog" line.
      message_ = e.what();
    }
    lookup_.Load(files, true, [&](uint64_t done, uint64_t total) {
      f_.Line(11, std::to_string(done) + " OF " + std::to_string(total) + " CATALOGS READ");
      Present();
    });
    // Only the first catalog left out is told, and it takes the place of a message set earlier,
    // such as the one about the new want list.
    if (!lookup_.leftOut().empty()) message_ = lookup_.leftOut().front();
    if (lookup_.catalogs().empty() && message_.empty())
      message_ = "THERE IS NO CATALOG IN THIS DIRECTORY.";
  }

  // Replaces hits_, so a reference or pointer to an earlier hit must not be used after this call.
  void Search() {
    hits_ = lookup_.Find(typed_, deleted_);
    chosen_ = top_ = 0;
  }

  const LookupHit* Chosen() const { return chosen_ < hits_.size() ? &hits_[chosen_] : nullptr; }

  // Reckons in signed numbers, because a step up from the first entry would wrap round in size_t:
  // from 3, a step of -16 gives -13, which is clamped to 0.
  void Move(int by) {
    if (hits_.empty()) return;
    const int64_t to = std::clamp<int64_t>(int64_t(chosen_) + by, 0, int64_t(hits_.size()) - 1);
    chosen_ = size_t(to);
    if (chosen_ < top_) top_ = chosen_;
    // A single step scrolls by just as much as brings the choice back into view: with top_ at 0,
    // choosing entry 16 makes top_ 1.
    if (chosen_ >= top_ + kRows) top_ = chosen_ - kRows + 1;
    // A page key turns a whole page.
    if (by == kRows || by == -kRows) top_ = std::min(chosen_, hits_.size() - 1) / kRows * kRows;
  }

  const LookupCatalog& CatalogOf(const LookupHit& h) const { return lookup_.catalogs()[h.catalog]; }

  // Reverse is set before the row is blanked, so that the gaps between the columns belong to the
  // bar too, and Normal at the end keeps it from running on into the next row.
  void DrawRow(int row, const LookupHit& h, bool chosen) {
    const LookupLine l = lookup_.Line(h);
    if (chosen) f_.Reverse();
    f_.console.Blank(row, 1, 79);
    // The widths leave one blank column before the next field: a title from column 36 with 19
    // characters ends in 54, and the artist starts in 56.
    f_.Glyphs(row, kCatalogCol, l.catalogName, 8);
    f_.console.PrintAt(row, kEntryCol, Right(std::to_string(l.entry), 8));
    f_.console.PrintAt(row, kMarkCol, l.Mark());
    f_.Glyphs(row, kNumberCol, l.number, 8);
    f_.Glyphs(row, kTitleCol, l.title, 19);
    f_.Glyphs(row, kArtistCol, l.artist, 13);
    f_.Glyphs(row, kYearCol, l.year, 4);
    if (l.loan) f_.console.PrintAt(row, kLoanCol, l.loan->Overdue(today_) ? "LATE" : "LENT");
    f_.Normal();
  }

  void Draw() {
    f_.Begin("LOOK UP AN ENTRY", kListKeys);
    f_.console.PrintAt(kTextRow, 1, "LOOK FOR: ");
    f_.Glyphs(kTextRow, 11, typed_, kMaxTyped);
    std::string count = typed_.empty() ? std::string("TYPE A CATALOG NUMBER, TITLE OR ARTIST")
                                       : std::to_string(hits_.size()) +
                                             (hits_.size() == 1 ? " ENTRY" : " ENTRIES") +
                                             (deleted_ ? ", DELETED TOO" : "");
    // Set flush right: "3 ENTRIES" has 9 characters, starts in column 71 and ends in 79.
    f_.console.PrintAt(kTextRow, 80 - int(count.size()), count);
    f_.console.PrintAt(kHeadRow, kCatalogCol, "CATALOG");
    // The heading has 5 letters over a number set right in 8 columns, so it starts 3 further on
    // and ends above the last digit.
    f_.console.PrintAt(kHeadRow, kEntryCol + 3, "ENTRY");
    f_.console.PrintAt(kHeadRow, kMarkCol, "MARK");
    f_.console.PrintAt(kHeadRow, kNumberCol, "CATALOG#");
    f_.console.PrintAt(kHeadRow, kTitleCol, "TITLE");
    f_.console.PrintAt(kHeadRow, kArtistCol, "ARTIST");
    f_.console.PrintAt(kHeadRow, kYearCol, "YEAR");
    f_.console.PrintAt(kHeadRow, kLoanCol, "LOAN");
    for (int i = 0; i < kRows && top_ + size_t(i) < hits_.size(); ++i)
      DrawRow(kFirstRow + i, hits_[top_ + size_t(i)], top_ + size_t(i) == chosen_);
    if (const LookupHit* h = Chosen()) {
      const LookupLine l = lookup_.Line(*h);
      f_.Line(kDetailRow, std::string(l.title) + " / " + std::string(l.artist) +
                              (l.location.empty() ? "" : " / " + std::string(l.location)));
      f_.Line(kDetailRow + 1, LoanLine(l.loan, today_));
    }
    if (!hits_.empty()) {
      // Rounds up: 33 entries give (33 + 15) / 16 = 3 pages, and 16 give one.
      const size_t pages = (hits_.size() + kRows - 1) / kRows;
      const std::string page =
          "PAGE " + std::to_string(chosen_ / kRows + 1) + " OF " + std::to_string(pages);
      f_.console.PrintAt(kLastRow + 1, 80 - int(page.size()), page);
    }
    if (!message_.empty()) f_.Line(kMessageRow, message_);
    // Comes last, since the printing above moves the cursor; it belongs behind the typed text,
    // which starts in column 11.
    f_.console.LocateShow(kTextRow, 11 + int(typed_.size()), true);
  }

  // Asks on the message row; nothing when left with Esc (or F10).
  std::optional<std::string> Ask(const std::string& question) {
    f_.console.Blank(kMessageRow, 1, 79);
    f_.console.PrintAt(kMessageRow, 1, question);
    f_.console.LocateShow(kMessageRow, int(question.size()) + 1, true);
    std::string answer = f_.keyboard.ReadLine();
    f_.console.SetCursorVisible(false);
    if (answer.find('\x1B') != std::string::npos) return std::nullopt;
    return storage::TrimRight(answer);
  }

  // A date asked for; `fallback` when nothing is typed, nothing when left
  // or not a date (with the message set).
  std::optional<std::optional<Date>> AskDate(const std::string& question,
                                             std::optional<Date> fallback) {
    std::optional<std::string> typed = Ask(question);
    if (!typed) return std::nullopt;
    if (typed->empty()) return std::optional<std::optional<Date>>(fallback);
    std::optional<Date> d = ParseDate(*typed);
    if (!d) {
      message_ = "NOT A DATE YYYY-MM-DD: " + *typed + ". NOTHING WAS RECORDED.";
      return std::nullopt;
    }
    return std::optional<std::optional<Date>>(d);
  }

  // The catalog of a hit, held for writing; false with the message set.
  bool Writable(const LookupHit& h) {
    const Catalog& c = CatalogOf(h).catalog;
    if (locks_.Hold(c.names())) return true;
    message_ = storage::CatalogInUseText(c.names());
    return false;
  }

  // The lock is taken before the first question, so that nobody types a whole loan only to be
  // refused. Nothing is written until all the answers are in, so leaving at any question leaves
  // the loans as they were.
  void Lend(const LookupHit& h) {
    if (!Writable(h)) return;
    const size_t at = h.catalog;
    const std::string what =
        "ENTRY " + std::to_string(h.entry) + " OF " + CatalogOf(h).catalog.names().catalogName;
    std::optional<std::string> who = Ask("LEND " + what + " TO: ");
    if (!who) return;
    if (who->empty()) {
      message_ = "NO BORROWER GIVEN; NOTHING WAS RECORDED.";
      return;
    }
    auto on = AskDate("LENT ON (YYYY-MM-DD, ENTER FOR TODAY): ", today_);
    if (!on) return;
    auto due = AskDate("DUE BACK ON (YYYY-MM-DD, ENTER FOR NONE): ", std::nullopt);
    if (!due) return;
    std::optional<std::string> note = Ask("NOTE (ENTER FOR NONE): ");
    if (!note) return;
    // The answers are typed in code page 437 and the loan records hold UTF-8, hence the
    // conversion. **on has a value here because today_ was the fallback; *due may still be empty.
    Record([&] {
      return RecordLoan(CatalogOf(h).catalog, h.entry, Cp437ToUtf8(*who), **on, *due,
                        Cp437ToUtf8(*note));
    });
    // Only the loans are read again and no search is run, so the list and the choice stay where
    // they were while the row shows the new state.
    lookup_.ReloadLoans(at);
  }

  void Return(const LookupHit& h) {
    if (!Writable(h)) return;
    const LookupCatalog& c = CatalogOf(h);
    // The pointer leads into the loans that ReloadLoans reads anew below, so it's used for the
    // question only and not after the reload.
    const Loan* loan = c.loans.Of(h.entry);
    if (!loan) {
      message_ = "ENTRY " + std::to_string(h.entry) + " OF " + c.catalog.names().catalogName +
                 " IS NOT ON LOAN.";
      return;
    }
    auto on = AskDate(
        "RETURNED BY " + Shown(loan->borrower()) + " ON (YYYY-MM-DD, ENTER FOR TODAY): ", today_);
    if (!on) return;
    const size_t at = h.catalog;
    Record([&] { return RecordReturn(c.catalog, h.entry, **on); });
    lookup_.ReloadLoans(at);
  }

  // Runs the change and turns its outcome into message_, whether it succeeded or threw. The caller
  // therefore goes on to reload the loans in both cases, and a failed write doesn't close the
  // screen.
  template <typename Change>
  void Record(Change change) {
    try {
      message_ = Shown(change().message);
    } catch (const CatalogProblem& e) {
      message_ = std::string("NOTHING WAS RECORDED: ") + e.what();
    } catch (const PlatformError& e) {
      message_ = std::string("NOTHING WAS RECORDED: ") + e.what();
    }
  }

  // One of `items` chosen with Up, Down and Enter; nothing for Esc.
  std::optional<size_t> Pick(const std::string& title, const std::vector<std::string>& items,
                             size_t chosen) {
    for (;;) {
      f_.Begin(title, " UP/DOWN-CHOOSE  ENTER-TAKE  ESC/F10-BACK ");
      for (size_t i = 0; i < items.size() && i < size_t(kRows); ++i) {
        if (i == chosen) f_.Reverse();
        f_.Glyphs(kFirstRow + int(i), 10, " " + items[i] + " ", 60);
        f_.Normal();
      }
      KeyCode key = Key();
      if (Frame::Leaves(key)) return std::nullopt;
      if (Frame::Scan(key, scan::kDown) && chosen + 1 < std::min(items.size(), size_t(kRows)))
        ++chosen;
      if (Frame::Scan(key, scan::kUp) && chosen > 0) --chosen;
      if (!IsExtended(key) && FirstCode(key) == key::kEnter && chosen < items.size()) return chosen;
    }
  }

  void PickWantList() {
    std::vector<std::string> names;
    size_t now = 0;
    for (const LookupCatalog& c : lookup_.catalogs()) {
      if (c.wantList) now = names.size();
      names.push_back(c.catalog.names().catalogName + (c.wantList ? "  (THE WANT LIST)" : ""));
    }
    if (names.empty()) return;
    std::optional<size_t> pick = Pick("WHICH CATALOG IS THE WANT LIST?", names, now);
    if (!pick) return;
    // Copied out before Load reads the catalogs again, which may replace the one it came from.
    const std::string file = lookup_.catalogs()[*pick].catalog.names().catalogFileName;
    try {
      ChooseWantList(paths_, file);
      message_ = "THE WANT LIST IS NOW " + CatalogNameOf(file) + ".";
    } catch (const CatalogProblem& e) {
      message_ = std::string("THE CHOICE COULD NOT BE WRITTEN: ") + e.what();
    }
    Load();
    Search();
  }

  // Every field of the entry under its catalog's labels, its loan, and for
  // a wanted entry the move into a catalog of the collector's.
  void ShowEntry(const LookupHit& hit) {
    for (;;) {
      const LookupCatalog& lc = CatalogOf(hit);
      const Catalog& c = lc.catalog;
      // An entry marked deleted on the want list, as a move leaves it, can't be moved again.
      const bool movable = lc.wantList && !hit.deleted;
      EntryReader reader(c);
      const EntryRecords e = reader.At(hit.entry);
      const LookupLine l = lookup_.Line(hit);
      f_.Begin(
          "ENTRY " + std::to_string(hit.entry) + " OF " + c.names().catalogName + " (" +
              c.levelName + "): " + l.Mark(),
          std::string(" F3-LEND  F4-RETURN") + (movable ? "  F5-MOVE" : "") + "  ESC/F10-BACK ");
      // Page 1 from row 3, page 2 after a blank row, page 3 in two columns
      // under them; then the loan and, where there is room, its history.
      int row = 3, third = 0;
      for (const FieldDef* fd : c.Fields()) {
        const std::string_view text = StoredText(e.Of(fd->file), fd->record);
        if (fd->file == RecordFile::Professional) {
          // Two fields share a row: the first goes to column 1 and the second to 41, both on row +
          // 1, and the third starts row + 2. `row` itself stands still, so this counts on Fields()
          // giving the Professional fields last.
          const int r = row + 1 + third / 2, col = third % 2 ? 41 : 1;
          f_.Glyphs(r, col, c.LabelOf(*fd), 15);
          f_.Glyphs(r, col + 16, text, 23);
          ++third;
          continue;
        }
        if (fd->file == RecordFile::Advanced && row == 9) ++row;
        f_.Glyphs(row, 1, c.LabelOf(*fd), 15);
        f_.Glyphs(row, 17, text, 60);
        ++row;
      }
      // Half-filled rows count whole: with row at 12 and three fields in two columns, rows 13 and
      // 14 are taken and the loan goes on 15.
      int at = row + 1 + (third + 1) / 2;
      f_.Line(at++, LoanLine(l.loan, today_));
      std::vector<std::string> history;
      const std::string lines = HistoryText(lc.loans, hit.entry);
      for (size_t from = 0; from < lines.size();) {
        const size_t end = lines.find('\n', from);
        history.push_back(Shown(lines.substr(from, end - from)));
        from = end + 1;
      }
      // With `at` on 16 the room is 7: the heading goes on row 17 and up to six lines on 18 to 23,
      // just above the message row. When there are more, the last ones are shown; nine lines start
      // at index 3.
      const int room = kMessageRow - 1 - at;
      if (room > 1 && !history.empty()) {
        f_.Line(++at, "LOANS AND RETURNS:");
        const size_t shown = std::min(history.size(), size_t(room - 1));
        for (size_t i = history.size() - shown; i < history.size(); ++i)
          f_.Line(++at, "  " + history[i]);
      }
      if (!message_.empty())
        f_.Line(kMessageRow, message_);
      else if (movable)
        f_.Line(kMessageRow, "ON THE WANT LIST: F5 MOVES IT INTO A CATALOG OF YOURS.");
      KeyCode key = Key();
      message_.clear();
      if (Frame::Leaves(key)) return;
      if (Frame::FKey(key, 3)) Lend(hit);
      if (Frame::FKey(key, 4)) Return(hit);
      // After a move the hits have been searched anew and `hit` no longer holds, so the only thing
      // left to do is to return to the list.
      if (Frame::FKey(key, 5) && movable && MoveToCatalog(hit)) return;
    }
  }

  // True when the entry was moved (the lookup is read again then).
  bool MoveToCatalog(const LookupHit& hit) {
    // The want list is skipped, so a place in the pick list isn't a place in catalogs(). With the
    // want list second of three, targets is {0, 2}, and picking the second name gives catalog 2.
    std::vector<size_t> targets;
    std::vector<std::string> names;
    for (size_t i = 0; i < lookup_.catalogs().size(); ++i) {
      const LookupCatalog& c = lookup_.catalogs()[i];
      if (c.wantList) continue;
      targets.push_back(i);
      names.push_back(c.catalog.names().catalogName + "  (" + c.catalog.levelName + ")");
    }
    if (targets.empty()) {
      message_ = "THERE IS NO OTHER CATALOG TO MOVE IT INTO.";
      return false;
    }
    std::optional<size_t> pick = Pick("MOVE IT INTO WHICH CATALOG?", names, 0);
    if (!pick) return false;
    const Catalog& from = CatalogOf(hit).catalog;
    const Catalog& to = lookup_.catalogs()[targets[*pick]].catalog;
    f_.Begin("MOVE ENTRY " + std::to_string(hit.entry) + " OF " + from.names().catalogName,
             " ENTER-MOVE  ESC/F10-BACK ");
    int row = 4;
    f_.Line(row++, "INTO " + to.names().catalogName + " AS ITS NEXT ENTRY, AT LEVEL " +
                       to.levelName + ";");
    f_.Line(row++,
            "IN " + from.names().catalogName + " IT IS MARKED DELETED, WITH ALL ITS FIELDS KEPT.");
    const std::vector<std::string> lost = FieldsNotKept(from, hit.entry, to);
    if (!lost.empty()) {
      f_.Line(++row, "NO FIELD AT LEVEL " + to.levelName + " FOR THESE; THEY STAY IN THE");
      f_.Line(++row, "DELETED ENTRY OF " + from.names().catalogName + ":");
      // Stops at row 20 to keep clear of the question on row 22; the names start on row 9, so
      // twelve fit.
      for (size_t i = 0; i < lost.size() && row < 20; ++i) f_.Line(++row, "  " + lost[i]);
    }
    f_.Line(22, "PRESS ENTER TO MOVE IT, ESC TO LEAVE IT WHERE IT IS.");
    for (;;) {
      KeyCode key = Key();
      if (Frame::Leaves(key)) return false;
      if (!IsExtended(key) && FirstCode(key) == key::kEnter) break;
    }
    // Both catalogs are written, the target with a new entry and the source with a deleted mark,
    // so both locks are needed before anything starts.
    if (!locks_.Hold(from.names()) || !locks_.Hold(to.names())) {
      message_ = "A CATALOG IS IN USE BY ANOTHER PROGRAM; NOTHING MOVED.";
      return false;
    }
    // The file names are copied because `from` and `to` refer into lookup_, whose catalogs are
    // reloaded below.
    const std::string fromFile = from.names().catalogFileName;
    const std::string toFile = to.names().catalogFileName;
    f_.Line(22, "MOVING...");
    Present();
    try {
      MoveReport r = MoveEntry(from, hit.entry, to);
      message_ = r.message + (r.keyProblem.empty() ? "" : " " + r.keyProblem);
      // A move that reports it wasn't done goes back to the entry with the reason shown. One that
      // threw goes on to the reload instead, since it may have stopped partway.
      if (!r.done) return false;
    } catch (const CatalogProblem& e) {
      message_ = e.what();
    } catch (const PlatformError& e) {
      message_ = std::string("THE MOVE STOPPED: ") + e.what();
    }
    // Both catalogs changed: their keys are read again.
    for (const std::string& file : {fromFile, toFile}) {
      const int i = lookup_.IndexOf(file);
      if (i >= 0) lookup_.Reload(size_t(i));
    }
    Search();
    return true;
  }

  // The entries on loan in every catalog, the overdue ones alone with F2;
  // F4 takes the chosen one back.
  void LoansList() {
    bool overdueOnly = false;
    size_t chosen = 0, top = 0;
    for (;;) {
      struct Row {
        size_t catalog;
        const Loan* loan;
      };
      // Collected anew on each pass: a return reloads the loans, so a Loan pointer must not be
      // kept from one pass to the next.
      std::vector<Row> rows;
      for (size_t i = 0; i < lookup_.catalogs().size(); ++i)
        for (const Loan* l : lookup_.catalogs()[i].loans.open())
          if (!overdueOnly || l->Overdue(today_)) rows.push_back({i, l});
      // The list gets shorter after a return or with the overdue ones alone. With the last of five
      // chosen and taken back, the choice falls from index 4 to 3.
      chosen = rows.empty() ? 0 : std::min(chosen, rows.size() - 1);
      if (chosen < top) top = chosen;
      if (chosen >= top + kRows) top = chosen - kRows + 1;
      f_.Begin(overdueOnly ? "ENTRIES OVERDUE" : "ENTRIES ON LOAN",
               " F2-OVERDUE ONLY/ALL  F4-RETURN  PGUP/PGDN-PAGE  ESC/F10-BACK ");
      f_.console.PrintAt(kTextRow, 1,
                         std::to_string(rows.size()) + (rows.size() == 1 ? " ENTRY" : " ENTRIES") +
                             (overdueOnly ? " OVERDUE" : " ON LOAN") + " ON " + DateText(today_));
      f_.console.PrintAt(kHeadRow, 1,
                         "CATALOG     ENTRY TITLE              BORROWER       LENT       DUE");
      for (int i = 0; i < kRows && top + size_t(i) < rows.size(); ++i) {
        const Row& r = rows[top + size_t(i)];
        const Catalog& c = lookup_.catalogs()[r.catalog].catalog;
        const int at = kFirstRow + i;
        if (top + size_t(i) == chosen) f_.Reverse();
        f_.console.Blank(at, 1, 79);
        f_.Glyphs(at, 1, c.names().catalogName, 8);
        f_.console.PrintAt(at, 10, Right(std::to_string(r.loan->entry), 8));
        f_.Glyphs(at, 19, lookup_.Line({uint32_t(r.catalog), r.loan->entry, false}).title, 18);
        const LoanFields fields = r.loan->Fields();
        f_.Glyphs(at, 38, Shown(fields.borrower), 14);
        f_.console.PrintAt(at, 53, DateText(fields.date));
        if (fields.due) f_.console.PrintAt(at, 64, DateText(*fields.due));
        if (r.loan->Overdue(today_)) f_.console.PrintAt(at, 75, "LATE");
        f_.Normal();
      }
      if (!message_.empty()) f_.Line(kMessageRow, message_);
      KeyCode key = Key();
      message_.clear();
      if (Frame::Leaves(key)) {
        Search();
        return;
      }
      if (Frame::FKey(key, 2)) overdueOnly = !overdueOnly, chosen = top = 0;
      if (Frame::Scan(key, scan::kDown) && chosen + 1 < rows.size()) ++chosen;
      if (Frame::Scan(key, scan::kUp) && chosen > 0) --chosen;
      // The comma makes both assignments depend on the condition. From row 5 of 20, 5 + 16 is cut
      // to 19 and the top becomes 16; the test for an empty list keeps size() - 1 from wrapping.
      if (Frame::Scan(key, scan::kPgDn) && !rows.empty())
        chosen = std::min(rows.size() - 1, chosen + kRows), top = chosen / kRows * kRows;
      if (Frame::Scan(key, scan::kPgUp))
        chosen = chosen >= size_t(kRows) ? chosen - kRows : 0, top = chosen / kRows * kRows;
      // Builds a hit for Return from the row. Return sets message_, which the next pass shows
      // beside the shortened list.
      if (Frame::FKey(key, 4) && chosen < rows.size())
        Return({uint32_t(rows[chosen].catalog), rows[chosen].loan->entry, false});
    }
  }

  Frame& f_;
  const PathResolver& paths_;
  CatalogLocks locks_;
  Lookup lookup_;
  // Taken once as the view opens, so that every overdue mark and default date on the screen goes
  // by the same day, even past midnight.
  const Date today_ = Today();
  std::string typed_;
  bool deleted_ = false;
  std::vector<LookupHit> hits_;
  // Indexes into hits_: the chosen entry and the first one drawn. While there are hits, chosen_
  // lies within the 16 rows from top_; with none, both are 0.
  size_t chosen_ = 0, top_ = 0;
  std::string message_;
  std::vector<KeyCode> typedAhead_;
};

}  // namespace

// Turns what escapes the view into the line for the menu, so that a catalog that can't be read
// ends this screen and not the whole program. Leaving in the usual way gives an empty line.
std::string LookupScreen(Frame& f, const std::string& heldCatalogFileName) {
  try {
    LookupView view(f, heldCatalogFileName);
    return Printable(view.Run());
  } catch (const CatalogProblem& e) {
    return Printable(std::string("CANNOT LOOK UP: ") + e.what());
  } catch (const PlatformError& e) {
    return Printable(std::string("CANNOT LOOK UP: ") + e.what());
  }
}

}  // namespace vellora::toolbox
