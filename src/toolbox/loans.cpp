// Loans of a catalog's entries, kept in its append-only loans file.
#include "toolbox/loans.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/cp437.h"
#include "platform/key_decode.h"
#include "platform/large_pages.h"
#include "storage/durable.h"
#include "storage/layout.h"
#include "toolbox/duplicates.h"
#include "toolbox/export.h"

namespace vellora::toolbox {

namespace cat = storage::catalog;

namespace {

std::optional<Date> g_today;

constexpr std::string_view kLend = "LEND", kReturn = "RETURN";

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

void AppendNumber(std::string& out, uint64_t n, size_t width, char fill) {
  char digits[24];
  size_t len = 0;
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n);
  if (len < width) out.append(width - len, fill);
  while (len) out += digits[--len];
}

void AppendDate(std::string& out, const Date& d) {
  const char text[10] = {char('0' + d.year / 1000 % 10),
                         char('0' + d.year / 100 % 10),
                         char('0' + d.year / 10 % 10),
                         char('0' + d.year % 10),
                         '-',
                         char('0' + d.month / 10),
                         char('0' + d.month % 10),
                         '-',
                         char('0' + d.day / 10),
                         char('0' + d.day % 10)};
  out.append(text, sizeof text);
}

// Splits a line at its tabs, in one pass: the number of fields, or n + 1
// when there are more than `n`. Every line of the loans file is split
// here, so the tabs are found sixteen bytes at a time.
size_t SplitFields(std::string_view line, std::string_view* fields, size_t n) {
  size_t count = 0, start = 0;
  auto tab = [&](size_t i) {
    if (count == n) return false;
    fields[count++] = line.substr(start, i - start);
    start = i + 1;
    return true;
  };
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i tabs = _mm_set1_epi8('\t');
  auto mask16 = [&](size_t at) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + at));
    return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(b, tabs)));
  };
  auto each = [&](size_t at, unsigned mask) {
    for (; mask; mask &= mask - 1)
      if (!tab(at + size_t(__builtin_ctz(mask)))) return false;
    return true;
  };
  if (line.size() >= 16) {
    for (; i + 16 <= line.size(); i += 16)
      if (!each(i, mask16(i))) return n + 1;
    // The last sixteen bytes, those told already left out.
    if (i < line.size()) {
      const size_t at = line.size() - 16;
      if (!each(at, mask16(at) >> (i - at) << (i - at))) return n + 1;
      i = line.size();
    }
  }
#endif
  for (; i < line.size(); ++i)
    if (line[i] == '\t' && !tab(i)) return n + 1;
  if (count == n) return n + 1;
  fields[count++] = line.substr(start);
  return count;
}

std::optional<uint32_t> EntryOf(std::string_view s) {
  if (s.empty() || s.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(ch - '0');
  }
  if (v < 1 || v > static_cast<uint32_t>(cat::kMaxEntryNumber)) return std::nullopt;
  return v;
}

// Why a borrower's name or a note cannot be stored, or empty: it must be
// UTF-8 without control codes (C0, DEL and C1), which would part the fields
// or steer a terminal.
std::string TextProblem(std::string_view text) {
  if (IsPlainAscii(text)) return {};
  Utf8Decoder decoder;
  std::string again;
  for (char ch : text) {
    std::optional<char32_t> c = decoder.Feed(static_cast<uint8_t>(ch));
    if (!c) continue;
    if (*c < 32 || (*c >= 127 && *c < 160)) return "HOLDS A CONTROL CODE";
    AppendUtf8(again, *c);
  }
  if (decoder.pending() || again != text) return "IS NOT UTF-8 TEXT";
  return {};
}

// Whether the borrower's name holds what the filter asks for, folded as
// the lookup folds.
bool BorrowerMatches(std::string_view borrower, std::string_view folded) {
  if (folded.empty()) return true;
  std::string name;
  for (char ch : borrower)
    if (char f = FoldedByte(static_cast<unsigned char>(ch))) name += f;
  return name.find(folded) != std::string::npos;
}

std::string Folded(std::string_view text) {
  std::string out;
  for (char ch : text)
    if (char f = FoldedByte(static_cast<unsigned char>(ch))) out += f;
  return out;
}

// Appends `line` to the catalog's loans file and syncs it. A last line
// without its line end is a change cut short: it is cut off first, so the
// new line starts a line of its own. A failed write is taken back.
void AppendLine(const Catalog& c, const std::string& line) {
  const std::string path = c.Path(LoansFileName(c.names()));
  auto fail = [&](int e) { throw CatalogProblem(path + ": " + std::strerror(e)); };
  struct stat st;
  const bool existed = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  // The loans file's name is the catalog's: a link found there is not
  // followed but taken away, and the file made in its place.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 && errno == ELOOP && ::unlink(path.c_str()) == 0)
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) fail(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) fail(errno);
  if (!S_ISREG(st.st_mode)) throw CatalogProblem(path + ": not a regular file");
  off_t end = st.st_size;
  char last = '\n';
  if (end > 0 && ::pread(fd, &last, 1, end - 1) != 1) fail(errno);
  if (last != '\n') {
    char block[4096];
    off_t at = end;
    off_t keep = 0;
    while (at > 0 && keep == 0) {
      const off_t from = at > off_t(sizeof block) ? at - off_t(sizeof block) : 0;
      const ssize_t got = ::pread(fd, block, static_cast<size_t>(at - from), from);
      if (got != at - from) fail(got < 0 ? errno : EIO);
      for (ssize_t i = got; i > 0; --i)
        if (block[i - 1] == '\n') {
          keep = from + i;
          break;
        }
      at = from;
    }
    if (::ftruncate(fd, keep) != 0) fail(errno);
    end = keep;
  }
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t w = ::pwrite(fd, line.data() + done, line.size() - done, end + off_t(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      const int e = w < 0 ? errno : ENOSPC;
      (void)!::ftruncate(fd, end);
      fail(e);
    }
    done += static_cast<size_t>(w);
  }
  if (::fsync(fd) != 0) {
    const int e = errno;
    (void)!::ftruncate(fd, end);
    fail(e);
  }
  if (!existed && !storage::SyncDirectoryOf(path)) fail(errno);
}

// The record of `entry`: its status, or -1 past the end of the data file.
int StatusOf(const Catalog& c, uint32_t entry) {
  EntryReader reader(c);
  if (entry < 1 || entry > reader.total()) return -1;
  return reader.At(entry).status;
}

std::string EntryName(const Catalog& c, uint32_t entry) {
  return "ENTRY " + std::to_string(entry) + " OF " + c.names().catalogName;
}

LoanResult Refused(LoanRefusal why, std::string message) { return {why, std::move(message)}; }

// An entry that can be lent or taken back: in use. Sets the refusal.
bool EntryUsable(const Catalog& c, uint32_t entry, LoanResult& r) {
  const int status = StatusOf(c, entry);
  if (status == storage::status::kInUse) return true;
  r = status == storage::status::kDeleted
          ? Refused(LoanRefusal::kDeleted, EntryName(c, entry) + " IS DELETED.")
          : Refused(LoanRefusal::kNoEntry,
                    c.names().catalogName + " HAS NO ENTRY " + std::to_string(entry) + ".");
  return false;
}

std::string LoanShown(const Loan& l) {
  const LoanFields f = l.Fields();
  return "TO " + LoanTextShown(f.borrower) + " SINCE " + DateText(f.date);
}

// A line of the file read in place: the texts are views of it.
struct LineView {
  LoanLine::Kind kind = LoanLine::kLend;
  Date date;
  uint32_t entry = 0;
  std::string_view borrower, note;
  std::optional<Date> due;
};

bool ParseView(std::string_view text, LineView& out, std::string& why) {
  std::string_view f[6];
  const size_t fields = SplitFields(text, f, 6);
  const bool lend = fields == 6 && f[1] == kLend;
  if (!lend && !(fields == 3 && f[1] == kReturn)) {
    why = "NOT A LOAN OR A RETURN";
    return false;
  }
  std::optional<Date> date = ParseDate(f[0]);
  if (!date) {
    why = "NO DATE YYYY-MM-DD";
    return false;
  }
  std::optional<uint32_t> entry = EntryOf(f[2]);
  if (!entry) {
    why = "NO ENTRY NUMBER";
    return false;
  }
  out.kind = lend ? LoanLine::kLend : LoanLine::kReturn;
  out.date = *date;
  out.entry = *entry;
  out.borrower = out.note = {};
  out.due.reset();
  if (!lend) return true;
  if (f[3].empty()) {
    why = "NO BORROWER";
    return false;
  }
  if (!f[4].empty()) {
    out.due = ParseDate(f[4]);
    if (!out.due || *out.due < out.date) {
      why = "THE DUE DATE IS NOT A DATE ON OR AFTER THE LOAN'S";
      return false;
    }
  }
  for (std::string_view t : {f[3], f[5]})
    if (!IsPlainAscii(t))
      if (std::string p = TextProblem(t); !p.empty()) {
        why = "THE TEXT " + p;
        return false;
      }
  out.borrower = f[3];
  out.note = f[5];
  return true;
}

}  // namespace

std::optional<Date> ParseDate(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  // Every line of the loans file has one or two: the digits are told all
  // at once.
  unsigned bad = 0;
  auto digit = [&](size_t i) {
    const unsigned v = static_cast<unsigned char>(t[i]) - unsigned('0');
    bad |= v > 9;
    return int(v);
  };
  Date d{digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3), digit(5) * 10 + digit(6),
         digit(8) * 10 + digit(9)};
  if (bad) return std::nullopt;
  if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > DaysIn(d.year, d.month))
    return std::nullopt;
  return d;
}

std::string DateText(const Date& d) {
  std::string s;
  AppendDate(s, d);
  return s;
}

Date Today() {
  if (g_today) return *g_today;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

void SetTodayForTests(std::optional<Date> date) { g_today = date; }

std::string LoansFileName(const storage::CatalogNames& names) { return names.catalogName + ".LON"; }

std::string LoanLineText(const LoanLine& l) {
  std::string s;
  AppendDate(s, l.date);
  s += '\t';
  s += l.kind == LoanLine::kLend ? kLend : kReturn;
  s += '\t';
  s += std::to_string(l.entry);
  if (l.kind == LoanLine::kLend) {
    s += '\t';
    s += l.borrower;
    s += '\t';
    if (l.due) AppendDate(s, *l.due);
    s += '\t';
    s += l.note;
  }
  s += '\n';
  return s;
}

bool ParseLoanLine(std::string_view text, LoanLine& out, std::string& why) {
  LineView v;
  if (!ParseView(text, v, why)) return false;
  out = {};
  out.kind = v.kind;
  out.date = v.date;
  out.entry = v.entry;
  out.borrower = v.borrower;
  out.due = v.due;
  out.note = v.note;
  return true;
}

LoanBook LoanBook::Read(const Catalog& c) {
  LoanBook b;
  const std::string path = c.Path(LoansFileName(c.names()));
  b.file_ = std::make_unique<MappedFile>();
  if (!b.file_->Open(path)) throw CatalogProblem(path + ": " + std::strerror(errno));
  b.exists_ = b.file_->exists();
  const char* const text = reinterpret_cast<const char*>(b.file_->data());
  // The complete lines; after the last line end is a line cut short.
  size_t complete = b.file_->size();
  while (complete > 0 && text[complete - 1] != '\n') --complete;
  b.torn_ = b.file_->size() - complete;

  // The lines are read in pieces on several threads, each line on its own;
  // what they mean together (which entries are on loan) is then followed
  // line by line, oldest first.
  struct Event {
    uint32_t entry;
    int32_t loan;  // its place among the piece's loans; kReturn, or kRefused
  };
  constexpr int32_t kReturned = -1, kRefused = -2;
  struct Piece {
    size_t from = 0, to = 0;
    std::vector<Event> events;
    std::vector<std::string> whys;  // of the refused lines, in order
    uint32_t last = 0;              // the highest entry named
  };
  constexpr uint64_t kPieceBytes = 256 * 1024;
  const uint64_t pieces = ThreadsFor(complete, kPieceBytes);
  std::vector<Piece> parts(pieces);
  b.loans_.resize(pieces);
  for (uint64_t i = 0; i < pieces; ++i) {
    size_t at = complete * i / pieces;
    while (at > 0 && at < complete && text[at - 1] != '\n') ++at;
    parts[i].from = at;
    if (i > 0) parts[i - 1].to = at;
  }
  parts.back().to = complete;
  OnThreads(pieces, [&](uint64_t i) {
    // Each thread fills vectors of its own and hands them on when done:
    // the pieces lie side by side, and a thread growing a vector there
    // would write where the other threads read theirs.
    Piece& piece = parts[i];
    std::vector<Event> events;
    std::vector<Loan> loans;
    std::vector<std::string> whys;
    uint32_t lastEntry = 0;
    const size_t estimate = (piece.to - piece.from) / 32 + 16;  // a loan's line is 30 bytes or more
    ReserveLarge(events, estimate);
    ReserveLarge(loans, estimate);
    LineView v;
    std::string why;
    for (size_t at = piece.from, to = piece.to; at < to;) {
      const char* nl = static_cast<const char*>(std::memchr(text + at, '\n', to - at));
      const std::string_view line(text + at, static_cast<size_t>(nl - (text + at)));
      at += line.size() + 1;
      if (!ParseView(line, v, why)) {
        events.push_back({0, kRefused});
        whys.push_back(why);
      } else if (v.kind == LoanLine::kReturn) {
        events.push_back({v.entry, kReturned});
        lastEntry = std::max(lastEntry, v.entry);
      } else {
        lastEntry = std::max(lastEntry, v.entry);
        events.push_back({v.entry, static_cast<int32_t>(loans.size())});
        loans.push_back({v.entry, 0, line, static_cast<uint32_t>(v.borrower.data() - line.data()),
                         static_cast<uint32_t>(v.borrower.size()), PackedDate(v.date),
                         v.due ? PackedDate(*v.due) : 0});
      }
    }
    piece.events = std::move(events);
    piece.whys = std::move(whys);
    piece.last = lastEntry;
    b.loans_[i] = std::move(loans);
  });

  // The open loan of each entry.
  uint32_t last = 0;
  for (const Piece& p : parts) last = std::max(last, p.last);
  std::vector<const Loan*> openAt(size_t(last) + 1, nullptr);
  for (uint64_t i = 0; i < pieces; ++i) {
    size_t nextWhy = 0;
    for (const Event& ev : parts[i].events) {
      const uint64_t number = ++b.lines_;
      auto problem = [&](const std::string& what) {
        b.problems_.push_back("LINE " + std::to_string(number) + ": " + what + "; IGNORED");
      };
      if (ev.loan == kRefused) {
        problem(parts[i].whys[nextWhy++]);
        continue;
      }
      const uint32_t e = ev.entry;
      if (ev.loan == kReturned) {
        if (!openAt[e]) {
          problem("ENTRY " + std::to_string(e) + " IS RETURNED BUT NOT ON LOAN");
          continue;
        }
        openAt[e] = nullptr;
        continue;
      }
      if (openAt[e]) {
        problem("ENTRY " + std::to_string(e) + " IS LENT BUT ON LOAN ALREADY");
        continue;
      }
      Loan& l = b.loans_[i][size_t(ev.loan)];
      l.line = static_cast<uint32_t>(number);
      openAt[e] = &l;
    }
  }
  // The open loans in entry order, gathered in place: the table is as
  // large as the entries named, and memory new to the process is dear.
  openAt.erase(std::remove(openAt.begin(), openAt.end(), nullptr), openAt.end());
  b.open_ = std::move(openAt);
  return b;
}

std::string_view LoanBook::text() const {
  if (!file_ || !file_->data()) return {};
  return {reinterpret_cast<const char*>(file_->data()), static_cast<size_t>(file_->size())};
}

const Loan* LoanBook::Of(uint32_t entry) const {
  auto it = std::lower_bound(open_.begin(), open_.end(), entry,
                             [](const Loan* l, uint32_t e) { return l->entry < e; });
  return it != open_.end() && (*it)->entry == entry ? *it : nullptr;
}

uint64_t LoanBook::Overdue(const Date& today) const {
  uint64_t n = 0;
  for (const Loan* l : open_) n += l->Overdue(today);
  return n;
}

LoanFields Loan::Fields() const {
  // The book took the line, so its fields are where they must be: the due
  // date (or nothing) and the note after the borrower.
  LoanFields f;
  f.date = UnpackedDate(lentOn);
  if (dueOn) f.due = UnpackedDate(dueOn);
  f.borrower = text.substr(borrowerAt, borrowerLength);
  std::string_view rest =
      text.substr(std::min<size_t>(text.size(), borrowerAt + borrowerLength + 1));
  f.note = rest.substr(std::min<size_t>(rest.size(), dueOn ? 11 : 1));
  return f;
}

bool Loan::Overdue(const Date& today) const { return dueOn && dueOn < PackedDate(today); }

std::vector<LoanLine> LoanBook::History(uint32_t entry) const {
  std::vector<LoanLine> out;
  const std::string_view all = text().substr(0, text().size() - torn_);
  LoanLine l;
  std::string why;
  for (size_t at = 0; at < all.size();) {
    size_t nl = all.find('\n', at);
    std::string_view line = all.substr(at, nl - at);
    at = nl + 1;
    if (ParseLoanLine(line, l, why) && l.entry == entry) out.push_back(l);
  }
  return out;
}

LoanResult RecordLoan(const Catalog& c, uint32_t entry, std::string_view borrower, Date date,
                      std::optional<Date> due, std::string_view note) {
  LoanResult r;
  if (!EntryUsable(c, entry, r)) return r;
  if (borrower.empty() || borrower.find_first_not_of(' ') == std::string_view::npos)
    return Refused(LoanRefusal::kBadText, "THE BORROWER'S NAME IS EMPTY.");
  if (std::string p = TextProblem(borrower); !p.empty())
    return Refused(LoanRefusal::kBadText, "THE BORROWER'S NAME " + p + ".");
  if (std::string p = TextProblem(note); !p.empty())
    return Refused(LoanRefusal::kBadText, "THE NOTE " + p + ".");
  if (due && *due < date)
    return Refused(LoanRefusal::kDueBeforeLoan, "THE DUE DATE " + DateText(*due) +
                                                    " LIES BEFORE THE DAY OF THE LOAN, " +
                                                    DateText(date) + ".");
  const LoanBook book = LoanBook::Read(c);
  if (const Loan* l = book.Of(entry)) {
    if (l->borrower() == borrower && l->date() == date)
      return Refused(LoanRefusal::kSameLoan,
                     EntryName(c, entry) + " IS ON LOAN " + LoanShown(*l) + " ALREADY.");
    return Refused(LoanRefusal::kOnLoan,
                   EntryName(c, entry) + " IS ON LOAN " + LoanShown(*l) + "; RETURN IT FIRST.");
  }
  LoanLine line;
  line.kind = LoanLine::kLend;
  line.date = date;
  line.entry = entry;
  line.borrower = borrower;
  line.due = due;
  line.note = note;
  AppendLine(c, LoanLineText(line));
  r.message = EntryName(c, entry) + " LENT TO " + LoanTextShown(borrower) + " ON " +
              DateText(date) + (due ? ", DUE " + DateText(*due) : std::string()) + ".";
  return r;
}

LoanResult RecordReturn(const Catalog& c, uint32_t entry, Date date) {
  LoanResult r;
  const LoanBook book = LoanBook::Read(c);
  const Loan* l = book.Of(entry);
  if (!l) {
    // A deleted entry on loan may still come back; one never lent may not.
    const int status = StatusOf(c, entry);
    if (status != storage::status::kInUse && status != storage::status::kDeleted)
      return Refused(LoanRefusal::kNoEntry,
                     c.names().catalogName + " HAS NO ENTRY " + std::to_string(entry) + ".");
    return Refused(LoanRefusal::kNotOnLoan, EntryName(c, entry) + " IS NOT ON LOAN.");
  }
  if (date < l->date())
    return Refused(LoanRefusal::kBeforeLoan, "THE RETURN DATE " + DateText(date) +
                                                 " LIES BEFORE THE DAY OF THE LOAN, " +
                                                 DateText(l->date()) + ".");
  LoanLine line;
  line.kind = LoanLine::kReturn;
  line.date = date;
  line.entry = entry;
  const std::string shown = LoanShown(*l);
  AppendLine(c, LoanLineText(line));
  r.message = EntryName(c, entry) + " RETURNED ON " + DateText(date) + " (LENT " + shown + ").";
  return r;
}

std::string LoanTextShown(std::string_view utf8) { return Printable(utf8); }

void WriteLoansText(const Catalog& c, const LoanBook& book, const LoanFilter& filter,
                    const Date& today, bool csv, const std::function<void(std::string_view)>& sink,
                    uint64_t* listed) {
  // The loans are in entry order, so their records are read from start to
  // end.
  MappedFile data;
  const std::string path = c.Path(c.names().catalogFileName);
  if (!data.Open(path, true)) throw CatalogProblem(path + ": " + std::strerror(errno));
  const uint64_t records = data.size() / cat::kRecordLength;
  const std::string borrower = Folded(filter.borrower);
  std::string head;
  if (csv) {
    head = "entry,catalog_number,title,borrower,lent,due,overdue,note\n";
  } else {
    head = "   ENTRY  ";
    AppendColumn(head, "CATALOG#", 8);
    head += "  ";
    AppendColumn(head, "TITLE", 40);
    head += "  ";
    AppendColumn(head, "LENT", 10);
    head += "  ";
    AppendColumn(head, "DUE", 10);
    head += "           BORROWER\n";
  }
  sink(head);
  // Entry, catalog number and title with the blanks after each.
  constexpr size_t kFixedWidth = 8 + 2 + 8 + 2 + 40 + 2;
  // The lines are formed a block of loans at a time into a ring of slots,
  // each used again once its block is handed on: the other threads form
  // blocks while this one hands them on in order, forming the next itself
  // when no other thread has taken it (so the work ends however many
  // threads could be had).
  const std::vector<const Loan*>& loans = book.open();
  constexpr uint64_t kBlock = 1024;
  const uint64_t blocks = (loans.size() + kBlock - 1) / kBlock;
  const uint64_t threads = ThreadsFor(loans.size(), 4 * kBlock);
  const uint64_t slots = threads == 1 ? 1 : 2 * threads;
  // Slot k % slots holds block k once its `ready` is k + 1; it is free for
  // block k once `handed` reaches k - slots + 1. Each slot has a cache line
  // of its own, as the threads write theirs side by side.
  struct alignas(64) Slot {
    std::string text;
    uint64_t count = 0;  // the loans listed in it
    std::atomic<uint64_t> ready{0};
  };
  std::vector<Slot> ring(slots);
  std::atomic<uint64_t> next{0}, handed{0};
  std::atomic<bool> failed{false};
  size_t longest = 0;
  for (const Loan* l : loans) longest = std::max(longest, l->text.size());
  const size_t room = kBlock * (3 * kFixedWidth + 64) + longest * 2;
  auto form = [&](std::string& out, size_t first, size_t last) {
    out.clear();
    if (out.capacity() < room) out.reserve(room);
    uint64_t count = 0;
    for (size_t k = first; k < last; ++k) {
      const Loan& l = *loans[k];
      const LoanFields f = l.Fields();
      const bool overdue = f.due && *f.due < today;
      if (filter.overdueOnly && !overdue) continue;
      if (!BorrowerMatches(f.borrower, borrower)) continue;
      ++count;
      std::string_view number, title;
      if (l.entry <= records) {
        std::span<const uint8_t> rec(data.data() + uint64_t(l.entry - 1) * cat::kRecordLength,
                                     cat::kRecordLength);
        number = StoredText(rec, cat::kCatalogNumber);
        title = StoredText(rec, cat::kTitle);
      }
      if (csv) {
        AppendNumber(out, l.entry, 0, ' ');
        out += ',';
        AppendCsvField(out, number);
        out += ',';
        AppendCsvField(out, title);
        out += ',';
        AppendCsvUtf8Field(out, f.borrower);
        out += ',';
        AppendDate(out, f.date);
        out += ',';
        if (f.due) AppendDate(out, *f.due);
        out += overdue ? ",yes," : ",no,";
        AppendCsvUtf8Field(out, f.note);
        out += '\n';
        continue;
      }
      if (!IsPlainAscii(number) || !IsPlainAscii(title)) {
        AppendNumber(out, l.entry, 8, ' ');
        out += "  ";
        AppendColumn(out, number, 8);
        out += "  ";
        AppendColumn(out, title, 40);
        out += "  ";
      } else {
        // The common line, laid out in place over blanks.
        char fixed[kFixedWidth];
        std::memset(fixed, ' ', sizeof fixed);
        char* digit = fixed + 8;
        for (uint32_t v = l.entry; v && digit > fixed; v /= 10) *--digit = char('0' + v % 10);
        std::memcpy(fixed + 10, number.data(), number.size());
        std::memcpy(fixed + 20, title.data(), title.size());
        out.append(fixed, sizeof fixed);
      }
      AppendDate(out, f.date);
      out += "  ";
      if (f.due)
        AppendDate(out, *f.due);
      else
        out.append(10, ' ');
      out += overdue ? "  OVERDUE  " : "           ";
      out += f.borrower;  // the book takes no name with a control code
      out += '\n';
    }
    return count;
  };
  auto formBlock = [&](uint64_t k) {
    Slot& slot = ring[k % slots];
    const size_t first = k * kBlock;
    slot.count = form(slot.text, first, std::min<size_t>(loans.size(), first + kBlock));
    slot.ready.store(k + 1, std::memory_order_release);
    slot.ready.notify_all();
  };
  // A part that fails stops the others: the values they wait on change, so
  // that each wakes and sees the failure.
  auto stop = [&] {
    constexpr uint64_t kStopped = uint64_t{1} << 62;
    failed.store(true);
    handed.store(kStopped);
    handed.notify_all();
    for (Slot& slot : ring) {
      slot.ready.store(kStopped);
      slot.ready.notify_all();
    }
  };
  uint64_t n = 0;
  OnThreads(threads, [&](uint64_t part) {
    try {
      if (part > 0) {
        for (uint64_t k; (k = next.fetch_add(1)) < blocks;) {
          for (uint64_t h; (h = handed.load(std::memory_order_acquire)) + slots <= k;) {
            if (failed.load()) return;
            handed.wait(h);
          }
          if (failed.load()) return;
          formBlock(k);
        }
        return;
      }
      for (uint64_t k = 0; k < blocks; ++k) {
        Slot& slot = ring[k % slots];
        uint64_t claim = k;
        if (next.compare_exchange_strong(claim, k + 1)) formBlock(k);
        for (uint64_t r; (r = slot.ready.load(std::memory_order_acquire)) != k + 1;) {
          if (failed.load()) return;
          slot.ready.wait(r);
        }
        sink(slot.text);
        n += slot.count;
        handed.store(k + 1, std::memory_order_release);
        handed.notify_all();
      }
    } catch (...) {
      stop();
      throw;
    }
  });
  if (listed) *listed = n;
}

std::string LoansText(const Catalog& c, const LoanBook& book, const LoanFilter& filter,
                      const Date& today, bool csv, uint64_t* listed) {
  std::string all;
  WriteLoansText(
      c, book, filter, today, csv, [&](std::string_view piece) { all.append(piece); }, listed);
  return all;
}

std::string HistoryText(const LoanBook& book, uint32_t entry) {
  std::string out;
  for (const LoanLine& l : book.History(entry)) {
    AppendDate(out, l.date);
    if (l.kind == LoanLine::kReturn) {
      out += "  RETURNED\n";
      continue;
    }
    out += "  LENT TO " + Printable(l.borrower);
    if (l.due) out += ", DUE " + DateText(*l.due);
    if (!l.note.empty()) out += " (" + Printable(l.note) + ")";
    out += '\n';
  }
  return out;
}

}  // namespace vellora::toolbox
