// The mapping of file names (with an optional drive letter) to paths.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace vellora {

// Where names live: a name without a drive in the catalog directory; a name
// "A:NAME" in the directory mapped to drive A; with no mapping, or with the
// mapped directory missing, the drive is not ready (71). Letters of a name
// match a file's in either case, as on the systems catalogs come from: an
// existing file is found in any mix of case (the one in capitals first
// where several differ only in case), and a new one is made in capitals.
class PathResolver {
 public:
  explicit PathResolver(std::string baseDir = ".") : base_(std::move(baseDir)) {}
  void MapDrive(char letter, std::string dir);
  // Resolves a name whose trailing blanks are dropped. Raises 71 for a drive
  // without a mapping and 64 for an empty name, a name with a "/" or a NUL.
  std::string Resolve(std::string_view name) const;
  const std::string& base() const { return base_; }

 private:
  std::string base_;
  std::map<char, std::string> drives_;
};

// The name without its trailing blanks and zero bytes.
std::string TrimmedName(std::string_view name);

// Raises the code for the errno of an open of `path` that failed, telling
// a missing directory (76) from a missing file (53).
[[noreturn]] void RaiseOpenFailure(int errnoValue, const std::string& path);

}  // namespace vellora
