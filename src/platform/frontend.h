// The device behind the console and keyboard: the terminal for people, a
// scripted recorder for tests.
#pragma once

#include <cstdint>
#include <optional>

namespace vellora {

class Console;

// A physical key as the device decodes it, before the keyboard applies the
// programmed function-key texts.
struct RawKey {
  enum class Kind : uint8_t {
    Char,      // one code page 437 character
    Function,  // F1-F10: value 1-10
    Extended,  // a scan code: 72 Up, 80 Down, 75 Left, 77 Right, 73 PgUp,
               // 81 PgDn, 82 Ins, 83 Del, 71 Home, 79 End
  };
  Kind kind = Kind::Char;
  uint8_t value = 0;
  bool operator==(const RawKey&) const = default;
};

namespace scan {
constexpr uint8_t kUp = 72, kDown = 80, kLeft = 75, kRight = 77;
constexpr uint8_t kPgUp = 73, kPgDn = 81, kIns = 82, kDel = 83;
constexpr uint8_t kHome = 71, kEnd = 79;
// Scan codes of F1-F10 when they are not programmed.
constexpr uint8_t kF1 = 59;
// The scan code of function key Fn (1-10).
constexpr uint8_t Function(int n) { return static_cast<uint8_t>(kF1 + n - 1); }
}  // namespace scan

// Thrown out of a key poll or wait when the process was asked to end
// (SIGINT, SIGTERM, SIGHUP); the program closes its files and ends.
struct TerminateRequest {
  int signal = 0;
};

class Frontend {
 public:
  virtual ~Frontend() = default;
  // Shows the console's visible page. `force` presents now; otherwise the
  // frontend may skip it to keep to its frame rate.
  virtual void Present(const Console& console, bool force) = 0;
  // Next key if one is pending; never blocks.
  virtual std::optional<RawKey> PollKey() = 0;
  // Blocks until a key comes; presents first.
  virtual RawKey WaitKey(const Console& console) = 0;
  virtual void Bell() = 0;
};

}  // namespace vellora
