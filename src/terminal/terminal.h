// The terminal front end: shows the console's visible page in a real
// terminal through ncursesw and turns the terminal's keys into RawKeys.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "platform/console.h"
#include "platform/frontend.h"
#include "platform/key_decode.h"

struct screen;  // curses' SCREEN, kept opaque so only terminal*.cpp see curses

namespace vellora {

class TerminalFrontend : public Frontend {
 public:
  // Takes over the terminal on stdin/stdout. Throws std::runtime_error when
  // either is not a terminal or the terminal type is unknown. Installs the
  // termination handlers (InstallSignalHandlers) itself, after curses has set
  // up its own, so that ours are the ones in force.
  TerminalFrontend();
  ~TerminalFrontend() override;
  TerminalFrontend(const TerminalFrontend&) = delete;
  TerminalFrontend& operator=(const TerminalFrontend&) = delete;

  // Gives the terminal back (cursor shown, modes reset). Safe to call more
  // than once; a later Present or WaitKey takes the terminal over again.
  void Restore();

  // SIGINT, SIGTERM, SIGHUP and SIGQUIT only record the signal (and wake a
  // blocked WaitKey); from then on every PollKey and WaitKey throws
  // TerminateRequest{signal}; a second SIGINT or SIGQUIT before that ends
  // the process at once. SIGSEGV, SIGBUS, SIGABRT and SIGFPE end it at once. Both give the
  // terminal back first. SIGTSTP stops with the terminal given back, and
  // the screen is drawn whole after SIGCONT. Safe to call more than once.
  static void InstallSignalHandlers();
  // The recorded signal, 0 for none.
  static int PendingSignal();

  void Present(const Console& console, bool force) override;
  std::optional<RawKey> PollKey() override;
  RawKey WaitKey(const Console& console) override;
  void Bell() override;

 private:
  using Clock = std::chrono::steady_clock;

  struct PairChoice {
    short pair = 0;
    bool reverse = false;  // the pair holds the colours swapped
  };

  // Throws TerminateRequest after SIGINT, SIGTERM, SIGHUP or SIGQUIT; after
  // a stop and continue, has the next present redraw the whole screen.
  void ThrowIfTerminating();
  void Resume();
  // Reads what the terminal has without waiting; a key, or nothing once the
  // input is drained. Keys that come while the window is too small are held.
  std::optional<RawKey> NextKey();
  // One key from curses: nothing when no input is waiting; `ignored` is set
  // when input was consumed but makes no key (F11, mouse, resize, a
  // character that cannot be typed...).
  std::optional<RawKey> ReadOne(bool& ignored);
  // One thing from curses: a key it names, or a typed character in
  // `typedChar`, or nothing; `ignored` as for ReadOne.
  std::optional<RawKey> ReadRaw(bool& ignored, std::optional<char32_t>& typedChar);
  std::optional<RawKey> CursesKey(int code);
  void OnResize();
  bool TooSmall() const;
  void ShowTooSmall();
  void DrawCell(int row, int column, const Cell& cell);
  PairChoice PairFor(int fg, int bg);
  void PlaceCursor(const Console& console);
  void SetCursorMode(int mode);

  ::screen* screen_ = nullptr;
  bool restored_ = false;
  bool utf8_ = true;  // the locale encodes UTF-8, so wide glyphs can be shown
  // Typed bytes in the user's own character set, when that is not UTF-8;
  // read byte by byte then, whatever locale the glyphs are drawn in.
  std::unique_ptr<CharsetDecoder> localeInput_;
  std::u32string decodedAhead_;  // characters decoded but not yet handed on
  Utf8Decoder utf8Input_;        // typed bytes when no decoder for the set exists
  ColourDepth depth_ = ColourDepth::Mono;
  std::array<wchar_t, 256> glyphs_{};

  // What the terminal shows now; invalid after a resize or a takeover.
  std::array<Cell, kScreenRows * kScreenColumns> shadow_{};
  bool shadowValid_ = false;
  uint64_t presentedVersion_ = 0;
  int cursorRow_ = -1, cursorColumn_ = -1, cursorMode_ = -1;
  Clock::time_point lastPresent_{};
  bool sizeChanged_ = true;  // a resize came since the last present
  bool tooSmallShown_ = false;

  std::array<short, 256> pairs_{};  // by fg*16+bg; 0 when not allocated
  std::array<bool, 256> pairTried_{};
  short nextPair_ = 1;

  std::deque<RawKey> pending_;  // decoded keys not yet delivered
  // What ReadRaw read past a typed character while looking for its
  // combining marks, and the further keys of a transliteration.
  std::optional<char32_t> charAhead_;
  std::optional<RawKey> keyAhead_;
  std::deque<RawKey> typedKeys_;
  Clock::time_point nextInputCheck_{};
};

}  // namespace vellora
