// Reading an index file back in tests: its structure checked, its keys in
// the order the index holds them.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vellora::test {

using IndexKeys = std::vector<std::pair<std::string, int>>;

// The keys (trailing blanks dropped) with their entry numbers, in index
// order. Adds a test failure when the file is damaged or cannot be read.
IndexKeys WalkIndexFile(const std::filesystem::path& path);

}  // namespace vellora::test
