// File names to paths: drives, the catalog directory and letters in any case.
#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/error.h"

namespace vellora {

namespace {

bool DirectoryOfMissing(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  std::string dir;
  if (slash == std::string::npos)
    dir = ".";
  else if (slash == 0)
    dir = "/";
  else
    dir.assign(path, 0, slash);
  struct stat st;
  return ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The entry of `dir` that `name` denotes, letters in any case: the name in
// capitals when a file of that spelling exists or none in any case does (new
// files are made in capitals); otherwise the existing spelling, the first
// in byte order (the most capitals) when several differ only in case.
std::string EntryInAnyCase(const std::string& dir, const std::string& name) {
  std::string upper = AsciiUpper(name);
  struct stat st;
  if (::lstat((dir + "/" + upper).c_str(), &st) == 0) return upper;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return upper;
  std::string found;
  while (const dirent* e = ::readdir(d)) {
    std::string_view entry = e->d_name;
    if (entry.size() != upper.size() || AsciiUpper(entry) != upper) continue;
    if (found.empty() || entry < found) found = entry;
  }
  ::closedir(d);
  return found.empty() ? upper : found;
}

}  // namespace

std::string TrimmedName(std::string_view s) {
  size_t end = s.size();
  while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\0')) --end;
  return std::string(s.substr(0, end));
}

void RaiseOpenFailure(int e, const std::string& path) {
  RaiseErrno(e, path, e == ENOENT && DirectoryOfMissing(path));
}

void PathResolver::MapDrive(char letter, std::string dir) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  drives_[letter] = std::move(dir);
}

std::string PathResolver::Resolve(std::string_view rawName) const {
  std::string name = TrimmedName(rawName);
  if (name.empty()) Raise(err::kBadFileName, "empty file name");
  for (char c : name)
    if (c == '/' || c == '\0') Raise(err::kBadFileName, name);
  std::string dir = base_;
  if (name.size() >= 2 && name[1] == ':') {
    char letter = name[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
    auto it = drives_.find(letter);
    if (it == drives_.end()) Raise(err::kDiskNotReady, name);
    dir = it->second;
    // A drive whose directory is not there is a drive with no disk in it.
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) Raise(err::kDiskNotReady, name);
    name = name.substr(2);
    if (name.empty()) Raise(err::kBadFileName, std::string(rawName));
  }
  if (name == "." || name == "..") Raise(err::kBadFileName, name);
  return dir + "/" + EntryInAnyCase(dir, name);
}

}  // namespace vellora
