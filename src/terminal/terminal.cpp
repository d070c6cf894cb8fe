// The terminal front end on ncursesw.
#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS  // no pseudo-function macros such as clear() or erase()

#include "terminal/terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/printer.h"
#include "platform/transliterate.h"
#include "terminal/terminal_caps.h"

namespace vellora {

namespace {

using namespace std::chrono_literals;

// At most one frame every 16 ms (about 60 a second) unless forced.
constexpr auto kFrameInterval = 16ms;
// A poll that found nothing does not ask the terminal again for this long, so
// a loop that polls once per record does not make a system call each time.
constexpr auto kInputCheckInterval = 1ms;
constexpr int kEscapeDelayMs = 25;
// Keys typed while the window is too small are held, up to this many.
constexpr size_t kMaxHeldKeys = 256;

// Signal state: set from handlers, so only lock-free atomic flags and a
// pipe. The handlers run on the program's own thread alone, as every other
// thread blocks the signals (platform/work_pool.h).
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> g_signal{0};
std::atomic<int> g_continued{0};  // back from a stop: redraw all
int g_wakePipe[2] = {-1, -1};
bool g_handlersInstalled = false;
struct sigaction g_oldWinch;
bool g_winchChained = false;

// What a signal handler needs to give the terminal back without curses
// (whose calls are not safe there): the modes the shell had, and the
// terminal's own strings to reset colours, show the cursor and leave or
// enter the full-screen mode.
struct termios g_shellModes;
std::atomic<int> g_haveShellModes{0};
// The screen is ours (between taking the terminal over and giving it back).
std::atomic<int> g_screenActive{0};
char g_leaveText[256];
size_t g_leaveLength = 0;
char g_enterText[128];
size_t g_enterLength = 0;
alignas(16) char g_altStack[64 * 1024];  // fatal signals after a stack overflow

void WriteAll(const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(STDOUT_FILENO, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

// Safe in a signal handler.
void GiveTerminalBack() {
  if (!g_screenActive) return;
  if (g_haveShellModes) tcsetattr(STDIN_FILENO, TCSANOW, &g_shellModes);
  WriteAll(g_leaveText, g_leaveLength);
}

void AppendCapability(char* into, size_t& length, size_t room, const char* name) {
  std::string text = TerminalString(name);
  if (length + text.size() > room) return;
  std::memcpy(into + length, text.data(), text.size());
  length += text.size();
}

void WakeUp() {
  if (g_wakePipe[1] >= 0) {
    char byte = 1;
    ssize_t n = write(g_wakePipe[1], &byte, 1);  // full pipe: already awake
    (void)n;
  }
}

// Ends the process at once with the default action of `sig`, the terminal
// given back first.
void DieOf(int sig) {
  GiveTerminalBack();
  EndPrintCommandNow();
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

// A request to end is taken up at the next key poll, so files are closed in
// order. Ctrl-C or Ctrl-\ typed again while the first is still waiting (the
// program is busy and does not poll) ends the process at once; hang-ups and
// SIGTERM often come twice and always wait for the orderly end.
void OnTerminate(int sig) {
  int saved = errno;
  if (g_signal && (sig == SIGINT || sig == SIGQUIT)) DieOf(sig);
  g_signal = sig;
  WakeUp();
  errno = saved;
}

void OnFatal(int sig) { DieOf(sig); }

// Ctrl-Z: the terminal as the shell had it while stopped, the program's
// modes again after, and a whole redraw at the next key poll.
void OnStop(int) {
  int saved = errno;
  if (!g_screenActive) {
    raise(SIGSTOP);
    errno = saved;
    return;
  }
  struct termios ours;
  bool haveOurs = tcgetattr(STDIN_FILENO, &ours) == 0;
  GiveTerminalBack();
  raise(SIGSTOP);  // here until SIGCONT
  if (haveOurs) tcsetattr(STDIN_FILENO, TCSANOW, &ours);
  WriteAll(g_enterText, g_enterLength);
  g_continued = 1;
  WakeUp();
  errno = saved;
}

// Continued after a stop that was not ours (SIGSTOP from elsewhere).
void OnContinue(int) {
  int saved = errno;
  g_continued = 1;
  WakeUp();
  errno = saved;
}

// Curses resizes its windows from its own SIGWINCH handler; this one calls it
// and also wakes a blocked WaitKey, which would otherwise not see the resize
// until the next key.
void OnWinch(int sig, siginfo_t* info, void* context) {
  int saved = errno;
  if (g_oldWinch.sa_flags & SA_SIGINFO) {
    if (g_oldWinch.sa_sigaction) g_oldWinch.sa_sigaction(sig, info, context);
  } else if (g_oldWinch.sa_handler != SIG_DFL && g_oldWinch.sa_handler != SIG_IGN &&
             g_oldWinch.sa_handler != nullptr) {
    g_oldWinch.sa_handler(sig);
  }
  WakeUp();
  errno = saved;
}

void DrainWakePipe() {
  char buffer[64];
  while (g_wakePipe[0] >= 0 && read(g_wakePipe[0], buffer, sizeof buffer) > 0) {
  }
}

bool LocaleIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
}

// Curses cursor visibility for the console's cursor: 0 hidden, 2 for a full
// block (start line 0), 1 for the underline and half-block shapes.
int CursorModeFor(const Console& console) {
  if (!console.cursorVisible()) return 0;
  return console.cursorStart() == 0 ? 2 : 1;
}

RawKey Ext(uint8_t scanCode) { return {RawKey::Kind::Extended, scanCode}; }
RawKey Chr(uint8_t code) { return {RawKey::Kind::Char, code}; }
const RawKey kEsc = Chr(27);

}  // namespace

void TerminalFrontend::InstallSignalHandlers() {
  if (g_handlersInstalled) return;
  g_handlersInstalled = true;
  if (pipe2(g_wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) g_wakePipe[0] = g_wakePipe[1] = -1;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnTerminate;
  sigemptyset(&action.sa_mask);
  // Restart other code's interrupted calls; the poll in WaitKey is woken by
  // the pipe either way.
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &action, nullptr);
  action.sa_handler = OnStop;
  sigaction(SIGTSTP, &action, nullptr);
  action.sa_handler = OnContinue;
  sigaction(SIGCONT, &action, nullptr);

  stack_t stack;
  std::memset(&stack, 0, sizeof stack);
  stack.ss_sp = g_altStack;
  stack.ss_size = sizeof g_altStack;
  bool altStack = sigaltstack(&stack, nullptr) == 0;
  action.sa_handler = OnFatal;
  action.sa_flags = SA_RESETHAND | (altStack ? SA_ONSTACK : 0);
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE}) sigaction(sig, &action, nullptr);
}

int TerminalFrontend::PendingSignal() { return g_signal; }

TerminalFrontend::TerminalFrontend() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
    throw std::runtime_error("standard input and output must be a terminal");
  const char* term = std::getenv("TERM");
  if (!term || !*term) throw std::runtime_error("TERM is not set; a terminal is needed");

  // Only the character type comes from the environment: numbers and sorting
  // elsewhere must not change with the user's locale. The glyphs need UTF-8;
  // when the locale is not UTF-8 a UTF-8 one is tried, else ASCII stand-ins.
  std::setlocale(LC_CTYPE, "");
  utf8_ = LocaleIsUtf8();
  if (!utf8_) {
    // The terminal types in the user's character set, whichever locale the
    // glyphs end up drawn in.
    const char* codeset = nl_langinfo(CODESET);
    localeInput_ = std::make_unique<CharsetDecoder>(codeset ? codeset : "");
    if (!localeInput_->usable()) localeInput_.reset();
  }
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
    if (utf8_) break;
    utf8_ = std::setlocale(LC_CTYPE, name) && LocaleIsUtf8();
  }
  if (!utf8_) std::setlocale(LC_CTYPE, "");

  // An unknown terminal and one that cannot place the cursor (such as
  // "dumb") are refused alike: the screen cannot be drawn on either.
  const std::runtime_error unusable(
      std::string("the screen cannot be drawn on this terminal (TERM=") + term +
      " is unknown or has no cursor addressing)");
  if (!TerminalCanAddress(term)) throw unusable;

  g_haveShellModes = tcgetattr(STDIN_FILENO, &g_shellModes) == 0;
  screen_ = newterm(nullptr, stdout, stdin);
  if (!screen_) throw unusable;
  set_term(screen_);
  g_leaveLength = g_enterLength = 0;
  for (const char* cap : {"sgr0", "cnorm", "rmcup"})
    AppendCapability(g_leaveText, g_leaveLength, sizeof g_leaveText, cap);
  AppendCapability(g_enterText, g_enterLength, sizeof g_enterText, "smcup");
  g_screenActive = 1;
  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  nodelay(stdscr, TRUE);  // every read is non-blocking; WaitKey blocks in poll
  scrollok(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  // ESCDELAY, which curses reads itself, sets the time to tell a lone Esc
  // from Alt+digit on a slow link; without it the delay is short.
  if (!std::getenv("ESCDELAY")) set_escdelay(kEscapeDelayMs);
  // Until a screen has once been suspended and resumed, curses sends every
  // cursor movement to the terminal at once, in a write of its own. Suspended
  // here, before anything is drawn, the first update resumes it, and from
  // then on each update goes out in one write.
  endwin();

  // NO_COLOR set to anything (no-color.org) keeps the terminal's own colours:
  // the screen is drawn as on a monochrome terminal, reverse video standing
  // for the reverse colours. The settings' colours are left as they are.
  const char* noColour = std::getenv("NO_COLOR");
  const bool colourWanted = !noColour || !*noColour;
  if (colourWanted && has_colors() && start_color() == OK) {
    use_default_colors();  // the area outside the 80x25 screen stays as it was
    if (COLOR_PAIRS > 1 && COLORS >= 16)
      depth_ = ColourDepth::Sixteen;
    else if (COLOR_PAIRS > 1 && COLORS >= 8)
      depth_ = ColourDepth::Eight;
  }

  for (int code = 0; code < 256; ++code) {
    wchar_t glyph = static_cast<wchar_t>(Cp437ToUnicode(static_cast<uint8_t>(code)));
    // A glyph the locale cannot show in one column would shift the row.
    if (!utf8_ || wcwidth(glyph) != 1) glyph = AsciiGlyph(static_cast<uint8_t>(code));
    glyphs_[code] = glyph;
  }

  // After curses has installed its handlers, so these replace its SIGINT,
  // SIGTERM and SIGTSTP handling (which would end the process without
  // closing files, or redraw from inside the handler).
  InstallSignalHandlers();
  struct sigaction winch;
  std::memset(&winch, 0, sizeof winch);
  winch.sa_sigaction = OnWinch;
  sigemptyset(&winch.sa_mask);
  winch.sa_flags = SA_SIGINFO | SA_RESTART;
  g_winchChained = sigaction(SIGWINCH, &winch, &g_oldWinch) == 0;
}

TerminalFrontend::~TerminalFrontend() {
  Restore();
  if (g_winchChained) {
    sigaction(SIGWINCH, &g_oldWinch, nullptr);
    g_winchChained = false;
  }
  // The screen is not deleted: curses' own suspend handler may still refer to
  // it, and the process is ending.
}

void TerminalFrontend::Restore() {
  if (!screen_ || restored_) return;
  restored_ = true;
  g_screenActive = 0;
  curs_set(1);
  endwin();
}

void TerminalFrontend::ThrowIfTerminating() {
  if (g_signal) throw TerminateRequest{g_signal};
  if (g_continued.exchange(0)) {
    // Back from a stop: the terminal may show anything and may have been
    // resized meanwhile; the next present draws everything again.
    struct winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0 &&
        (size.ws_row != LINES || size.ws_col != COLS))
      resize_term(size.ws_row, size.ws_col);
    sizeChanged_ = true;
  }
}

bool TerminalFrontend::TooSmall() const {
  return getmaxy(stdscr) < kScreenRows || getmaxx(stdscr) < kScreenColumns;
}

void TerminalFrontend::OnResize() { sizeChanged_ = true; }

void TerminalFrontend::SetCursorMode(int mode) {
  if (mode == cursorMode_) return;
  // Terminals without a separate block cursor get the normal one.
  if (curs_set(mode) == ERR && mode == 2) curs_set(1);
  cursorMode_ = mode;
}

void TerminalFrontend::ShowTooSmall() {
  werase(stdscr);
  clearok(stdscr, TRUE);
  SetCursorMode(0);
  int rows = getmaxy(stdscr);
  int cols = getmaxx(stdscr);
  std::string now = "(now " + std::to_string(cols) + " x " + std::to_string(rows) + ")";
  std::vector<std::string> lines;
  std::string whole = "Vellora needs a window of at least 80 x 25 " + now;
  if (static_cast<int>(whole.size()) <= cols)
    lines = {whole};
  else
    lines = {"Vellora needs a window", "of at least 80 x 25", now};
  int top = std::max(0, (rows - static_cast<int>(lines.size())) / 2);
  for (size_t i = 0; i < lines.size() && top + static_cast<int>(i) < rows; ++i) {
    int x = std::max(0, (cols - static_cast<int>(lines[i].size())) / 2);
    mvwaddnstr(stdscr, top + static_cast<int>(i), x, lines[i].c_str(), cols - x);
  }
  wnoutrefresh(stdscr);
  doupdate();
  tooSmallShown_ = true;
}

TerminalFrontend::PairChoice TerminalFrontend::PairFor(int fg, int bg) {
  int key = fg * 16 + bg;
  if (pairs_[key]) return {pairs_[key], false};
  if (!pairTried_[key]) {
    pairTried_[key] = true;
    if (nextPair_ < COLOR_PAIRS &&
        init_pair(nextPair_, static_cast<short>(fg), static_cast<short>(bg)) == OK) {
      pairs_[key] = nextPair_++;
      return {pairs_[key], false};
    }
  }
  // Out of pairs: the pair with the colours swapped, shown in reverse, gives
  // the same look.
  int swapped = bg * 16 + fg;
  if (pairs_[swapped]) return {pairs_[swapped], true};
  return {};
}

void TerminalFrontend::DrawCell(int row, int column, const Cell& cell) {
  CellLook look = LookForCell(cell.fg, cell.bg, depth_);
  attr_t attrs = A_NORMAL;
  short pair = 0;
  if (depth_ != ColourDepth::Mono) {
    PairChoice choice = PairFor(look.fg, look.bg);
    pair = choice.pair;
    if (choice.reverse) attrs |= A_REVERSE;
  }
  if (look.bold) attrs |= A_BOLD;
  if (look.blink) attrs |= A_BLINK;
  if (look.reverse) attrs |= A_REVERSE;
  wchar_t text[2] = {look.hidden ? L' ' : glyphs_[cell.ch], L'\0'};
  cchar_t cc;
  setcchar(&cc, text, attrs, pair, nullptr);
  // The bottom-right cell of an exactly 80x25 window reports ERR because the
  // cursor cannot move on; the cell is stored all the same.
  mvwadd_wch(stdscr, row, column, &cc);
}

void TerminalFrontend::PlaceCursor(const Console& console) {
  int row = std::clamp(console.cursorRow(), 1, kScreenRows);
  int column = std::clamp(console.cursorColumn(), 1, kScreenColumns);
  wmove(stdscr, row - 1, column - 1);
  SetCursorMode(CursorModeFor(console));
  cursorRow_ = row;
  cursorColumn_ = column;
}

void TerminalFrontend::Present(const Console& console, bool force) {
  if (!screen_ || restored_) return;
  // Polled for every entry a search passes: between frames nothing else is
  // looked at.
  Clock::time_point now = Clock::now();
  if (!force && now - lastPresent_ < kFrameInterval) return;
  int row = std::clamp(console.cursorRow(), 1, kScreenRows);
  int column = std::clamp(console.cursorColumn(), 1, kScreenColumns);
  bool cursorSame =
      row == cursorRow_ && column == cursorColumn_ && CursorModeFor(console) == cursorMode_;
  if (!sizeChanged_) {
    if (tooSmallShown_) return;  // the message is up and still right
    if (shadowValid_ && console.version() == presentedVersion_ && cursorSame) return;
  }
  lastPresent_ = now;

  if (sizeChanged_) {
    sizeChanged_ = false;
    shadowValid_ = false;
    tooSmallShown_ = false;
    if (TooSmall()) {
      ShowTooSmall();
      return;
    }
  }
  if (!shadowValid_) wclear(stdscr);  // also blanks what lies beyond 80x25

  const ScreenPage& page = console.page(console.visiblePage());
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenColumns; ++c) {
      int i = r * kScreenColumns + c;
      if (shadowValid_ && page[i] == shadow_[i]) continue;
      DrawCell(r, c, page[i]);
      shadow_[i] = page[i];
    }
  }
  shadowValid_ = true;
  presentedVersion_ = console.version();
  PlaceCursor(console);
  wnoutrefresh(stdscr);
  doupdate();
}

std::optional<RawKey> TerminalFrontend::CursesKey(int code) {
  if (code >= KEY_F(1) && code <= KEY_F(10))
    return RawKey{RawKey::Kind::Function, static_cast<uint8_t>(code - KEY_F0)};
  switch (code) {
    case KEY_UP: return Ext(scan::kUp);
    case KEY_DOWN: return Ext(scan::kDown);
    case KEY_LEFT: return Ext(scan::kLeft);
    case KEY_RIGHT: return Ext(scan::kRight);
    case KEY_PPAGE:
    case KEY_A3: return Ext(scan::kPgUp);
    case KEY_NPAGE:
    case KEY_C3: return Ext(scan::kPgDn);
    case KEY_IC: return Ext(scan::kIns);
    case KEY_DC: return Ext(scan::kDel);
    case KEY_HOME:
    case KEY_A1: return Ext(scan::kHome);
    case KEY_END:
    case KEY_C1: return Ext(scan::kEnd);
    case KEY_ENTER: return Chr(13);
    case KEY_BACKSPACE: return Chr(8);
    case KEY_RESIZE: OnResize(); return std::nullopt;
    default: return std::nullopt;  // F11, F12, mouse and the rest
  }
}

std::optional<RawKey> TerminalFrontend::ReadRaw(bool& ignored, std::optional<char32_t>& typedChar) {
  ignored = false;
  typedChar.reset();
  if (charAhead_) {
    ignored = true;
    typedChar = charAhead_;
    charAhead_.reset();
    return std::nullopt;
  }
  if (keyAhead_) {
    ignored = true;
    std::optional<RawKey> key = keyAhead_;
    keyAhead_.reset();
    return key;
  }
  char32_t typed = 0;
  if (localeInput_) {
    if (decodedAhead_.empty()) {
      int code = wgetch(stdscr);
      if (code == ERR) return std::nullopt;
      if (code >= KEY_MIN) {
        ignored = true;
        return CursesKey(code);
      }
      decodedAhead_ = localeInput_->Feed(static_cast<uint8_t>(code));
      // The bytes of one character come together; an unfinished one with
      // nothing after it is ended here.
      while (decodedAhead_.empty() && localeInput_->pending()) {
        int more = wgetch(stdscr);
        if (more == ERR || more >= KEY_MIN) {
          if (more != ERR) ungetch(more);
          decodedAhead_ = localeInput_->Flush();
          break;
        }
        decodedAhead_ = localeInput_->Feed(static_cast<uint8_t>(more));
      }
    }
    ignored = true;
    if (decodedAhead_.empty()) return std::nullopt;
    typed = decodedAhead_.front();
    decodedAhead_.erase(0, 1);
  } else {
    wint_t ch = 0;
    int rc = wget_wch(stdscr, &ch);
    if (rc == ERR) return std::nullopt;
    ignored = true;
    if (rc == KEY_CODE_YES) return CursesKey(static_cast<int>(ch));
    typed = static_cast<char32_t>(ch);
    if (!utf8_ && typed <= 0xFF) {
      // A set iconv does not know: take the bytes as UTF-8, which most
      // terminals send.
      std::optional<char32_t> decoded = utf8Input_.Feed(static_cast<uint8_t>(typed));
      if (!decoded) return std::nullopt;
      typed = *decoded;
    }
  }
  typedChar = typed;
  return std::nullopt;
}

std::optional<RawKey> TerminalFrontend::ReadOne(bool& ignored) {
  ignored = false;
  if (!typedKeys_.empty()) {
    ignored = true;
    RawKey key = typedKeys_.front();
    typedKeys_.pop_front();
    return key;
  }
  std::optional<char32_t> typed;
  std::optional<RawKey> key = ReadRaw(ignored, typed);
  if (!typed) return key;
  // The combining marks typed after a character come with it, and compose
  // with it; whatever follows them waits for the next read.
  std::u32string cluster(1, *typed);
  while (*typed >= 32) {
    bool unused = false;
    std::optional<char32_t> next;
    std::optional<RawKey> other = ReadRaw(unused, next);
    if (next && IsCombiningMark(*next)) {
      cluster += *next;
      continue;
    }
    charAhead_ = next;
    keyAhead_ = other;
    break;
  }
  std::vector<RawKey> keys = KeysForTyped(cluster);
  // A character with no form in code page 437 types nothing, and says so;
  // one whose transliteration is several characters types them all.
  if (keys.empty()) {
    if (RefusedWhenTyped(cluster)) Bell();
    return std::nullopt;
  }
  typedKeys_.insert(typedKeys_.end(), keys.begin() + 1, keys.end());
  return keys.front();
}

std::optional<RawKey> TerminalFrontend::NextKey() {
  for (;;) {
    bool holding = TooSmall();
    if (!pending_.empty() && !holding) {
      RawKey key = pending_.front();
      pending_.pop_front();
      return key;
    }
    bool ignored = false;
    std::optional<RawKey> key = ReadOne(ignored);
    if (!key) {
      if (ignored) continue;
      return std::nullopt;
    }
    std::vector<RawKey> keys;
    if (*key == kEsc) {
      // Curses hands over Esc on its own once the escape delay has passed
      // without a known key sequence; whatever was typed with it is already
      // buffered, so a non-waiting read finds it.
      bool unused = false;
      std::optional<RawKey> next = ReadOne(unused);
      if (next && next->kind == RawKey::Kind::Char && (next->value == '[' || next->value == 'O')) {
        // An escape sequence curses does not know (a key it has no name
        // for): skip the rest of it rather than type it.
        if (next->value == '[') {
          for (int n = 0; n < 32; ++n) {
            std::optional<RawKey> part = ReadOne(unused);
            if (!part || part->kind != RawKey::Kind::Char) break;
            if (part->value >= 0x40 && part->value <= 0x7E) break;  // final byte
            if (part->value < 0x20 || part->value > 0x3F) break;
          }
        } else {
          ReadOne(unused);
        }
        continue;
      }
      EscapeKeys pair = KeysAfterEscape(next);
      keys.push_back(pair.first);
      if (pair.then) keys.push_back(*pair.then);
    } else {
      keys.push_back(*key);
    }
    for (const RawKey& k : keys)
      if (!holding || pending_.size() < kMaxHeldKeys) pending_.push_back(k);
  }
}

std::optional<RawKey> TerminalFrontend::PollKey() {
  ThrowIfTerminating();
  if (!screen_ || restored_) return std::nullopt;
  if (!pending_.empty() && !TooSmall()) {
    RawKey key = pending_.front();
    pending_.pop_front();
    return key;
  }
  Clock::time_point now = Clock::now();
  if (now < nextInputCheck_) return std::nullopt;
  std::optional<RawKey> key = NextKey();
  // After a key, more may be waiting (a paste); after none, rest a while.
  if (!key) nextInputCheck_ = now + kInputCheckInterval;
  return key;
}

RawKey TerminalFrontend::WaitKey(const Console& console) {
  ThrowIfTerminating();
  // Once the terminal is given back no key can come; end as if it hung up.
  if (!screen_ || restored_) throw TerminateRequest{SIGHUP};
  Present(console, true);
  int emptyWakes = 0;
  for (;;) {
    ThrowIfTerminating();
    if (std::optional<RawKey> key = NextKey()) return *key;
    if (sizeChanged_) {
      Present(console, true);
      continue;
    }
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_wakePipe[0], POLLIN, 0}};
    int n = poll(fds, g_wakePipe[0] >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw TerminateRequest{SIGHUP};
    }
    if (g_wakePipe[0] >= 0 && fds[1].revents) DrainWakePipe();
    if (fds[0].revents & (POLLERR | POLLNVAL)) throw TerminateRequest{SIGHUP};
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      // Readable with nothing to read, again and again, is end of input: the
      // terminal is gone.
      int available = 0;
      if (ioctl(STDIN_FILENO, FIONREAD, &available) == 0 && available == 0) {
        if (++emptyWakes >= 3) throw TerminateRequest{SIGHUP};
      } else {
        emptyWakes = 0;
      }
    }
  }
}

void TerminalFrontend::Bell() {
  if (!screen_ || restored_) return;
  if (beep() == ERR) flash();
}

}  // namespace vellora
