// Numeric error codes raised by the platform services, and the exception that
// carries them to the program's one error handler.
#pragma once

#include <exception>
#include <string>

namespace vellora {

// The codes the error handler tells apart; any other number takes its general
// path.
namespace err {
constexpr int kIllegalCall = 5;
constexpr int kPrinterFault = 25;
constexpr int kOutOfPaper = 27;
constexpr int kBadFileNumber = 52;
constexpr int kFileNotFound = 53;
constexpr int kBadFileMode = 54;
constexpr int kFileAlreadyOpen = 55;
constexpr int kDiskFull = 61;
constexpr int kBadRecordNumber = 63;
constexpr int kBadFileName = 64;
constexpr int kTooManyFiles = 67;
constexpr int kWriteProtected = 70;
constexpr int kDiskNotReady = 71;
constexpr int kMediaError = 72;
constexpr int kPathFileAccess = 75;
constexpr int kPathNotFound = 76;
}  // namespace err

class PlatformError : public std::exception {
 public:
  explicit PlatformError(int code, std::string detail = {});
  int code() const { return code_; }
  const std::string& detail() const { return detail_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  int code_;
  std::string detail_;
  std::string what_;
};

[[noreturn]] void Raise(int code, std::string detail = {});

// Maps an errno value of a failed file operation to the program's code.
// `pathMissing` tells ENOENT of a missing directory (76) from a missing file
// (53).
int CodeForErrno(int errnoValue, bool pathMissing = false);

// Raises the code for errno, naming the file in the detail.
[[noreturn]] void RaiseErrno(int errnoValue, const std::string& path, bool pathMissing = false);

}  // namespace vellora
