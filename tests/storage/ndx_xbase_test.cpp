// Interoperability test: multi-level indexes written by the kit (by
// insertion, by insertion with deletions, and by the bulk writer) are read
// by an independent reader, Perl's XBase::Index (tests/storage/ndx_dump.pl),
// which must list the same keys and entry numbers in the same order as the
// kit's own walk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "storage/ndx.h"

namespace vellora::ndx {
namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, int32_t>>;

// Writes five index files into one temporary directory, each from titles drawn with a fixed seed,
// and compares two listings of each file as text. VerifyIndex must first accept the file and
// report at least three levels; then the Perl script and KitListing each turn it into lines of hex
// key and entry number. Hex gives lowercase digits, the high half of a byte first, so that the two
// texts can match byte for byte.
std::string Hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// "<hex key> <entry number>" lines, as the Perl script prints them.
std::string KitListing(const std::string& path) {
  Kit kit;
  int16_t h = 0, r;
  kit.OpenIndex(h, r, path, 0, 0, 0, 0, 0, kOpenExisting);
  EXPECT_EQ(r, kOk);
  std::string out, key;
  int32_t n = 0;
  // The walk ends on any result but kOk, so the check after the loop tells a normal end from an
  // error halfway.
  for (kit.SeekKey(h, r, key, n, kSeekFirst); r == kOk; kit.SeekKey(h, r, key, n, kSeekNext)) {
    out += Hex(key) + " " + std::to_string(n) + "\n";
  }
  EXPECT_EQ(r, kNoFurtherKey);
  return out;
}

bool RunPerl(const std::string& command, std::string& output) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  return ::pclose(pipe) == 0;
}

// Titles with many repeats and shared prefixes.
std::string Title(std::mt19937& rng, int keyLength) {
  static const std::vector<std::string> words = {"THE",   "BEST",  "OF",   "LOVE",     "BLUE",
                                                 "NIGHT", "SONGS", "LIVE", "\xC9T\xC9"};
  const double u = std::uniform_real_distribution<double>(0, 1)(rng);
  // Squaring u crowds the picks toward 0: u = 0.5 gives 100, so about half the titles come from
  // the first 100 of the 400 picks and repeat often. Pick 100 becomes BEST (100 % 9 = 1), OF (11 %
  // 9 = 2) and 100.
  const unsigned pick = unsigned(u * u * 400);
  std::string t = words[pick % words.size()] + " " + words[(pick / 9) % words.size()] + " " +
                  std::to_string(pick);
  // Short titles are padded and long ones cut: at key length 8, BEST OF 100 loses its number and
  // becomes the same key as other BEST OF titles.
  t.resize(size_t(keyLength), ' ');
  return t;
}

struct Case {
  std::string name;
  int keyLength;
  std::function<int16_t(const std::string& path, int keyLength)> write;
};

int16_t ByInsertion(const std::string& path, int kl, int adds, int deletes) {
  std::mt19937 rng(unsigned(adds + kl));
  Kit kit;
  int16_t h = 0, r;
  kit.OpenIndex(h, r, path, kl, 0, 0, 0, 0, kOpenCreate);
  if (r != kOk) return r;
  Entries added;
  for (int i = 0; i < adds; ++i) {
    added.emplace_back(Title(rng, kl), int32_t(rng() % 100000 + 1));
    kit.AddKey(h, r, added.back().first, added.back().second);
    if (r != kOk) return r;
  }
  // Deleting a contiguous run of keys empties whole leaves; the rest are
  // scattered.
  std::sort(added.begin(), added.end());
  for (int i = 0; i < deletes; ++i) {
    // The first half of the deletions runs through neighbours in sorted order: with 8000 keys and
    // 3000 deletions, positions 2666 to 4165. The rest are drawn at random and may name an entry
    // already deleted, which is why kKeyNotFound is let through below.
    const size_t at = i < deletes / 2 ? size_t(i) + added.size() / 3 : rng() % added.size();
    kit.DeleteKey(h, r, added[at].first, added[at].second);
    if (r != kOk && r != kKeyNotFound) return r;
  }
  kit.CloseIndex(h, r);
  return r;
}

int16_t Bulk(const std::string& path, int kl, int count) {
  std::mt19937 rng(unsigned(count + kl));
  Entries entries;
  for (int i = 0; i < count; ++i) entries.emplace_back(Title(rng, kl), i + 1);
  // Entry numbers rise with i, so without the shuffle equal keys would reach BuildIndex in entry
  // order.
  std::shuffle(entries.begin(), entries.end(), rng);
  int16_t r;
  BuildIndex(path, kl, "TITLE", std::move(entries), r);
  return r;
}

TEST(NdxXbaseTest, IndependentReaderListsTheSameEntries) {
  const std::string script = std::string(VELLORA_SOURCE_DIR) + "/tests/storage/ndx_dump.pl";
  ASSERT_EQ(std::system("perl -MXBase::Index -e 1 >/dev/null 2>&1"), 0)
      << "Perl module XBase::Index not found: install the Debian package "
         "libdbd-xbase-perl";

  std::string tmpl = (fs::temp_directory_path() / "ndx_xbase_XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in tmpl, so dir must be taken from it afterwards.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;

  const std::vector<Case> cases = {
      {"insertion", 20, [](const std::string& p, int kl) { return ByInsertion(p, kl, 5000, 0); }},
      {"insertion with deletions", 20,
       [](const std::string& p, int kl) { return ByInsertion(p, kl, 8000, 3000); }},
      {"insertion with deletions", 8,
       [](const std::string& p, int kl) { return ByInsertion(p, kl, 8000, 3000); }},
      {"bulk", 20, [](const std::string& p, int kl) { return Bulk(p, kl, 5000); }},
      {"bulk", 8, [](const std::string& p, int kl) { return Bulk(p, kl, 5000); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ", key length " + std::to_string(c.keyLength));
    const std::string path = (dir / ("case" + std::to_string(n++) + ".ndx")).string();
    ASSERT_EQ(c.write(path, c.keyLength), kOk);
    int16_t r;
    IndexStats st;
    VerifyIndex(path, r, &st);
    ASSERT_EQ(r, kOk);
    EXPECT_GE(st.depth, 3) << "want a multi-level tree";

    std::string perl;
    EXPECT_TRUE(RunPerl("perl '" + script + "' '" + path + "' 2>&1", perl)) << perl;
    const std::string kit = KitListing(path);
    // Checked against the verifier's count, so two listings that both stop early do not pass as
    // equal.
    EXPECT_EQ(std::count(kit.begin(), kit.end(), '\n'), int(st.keys));
    EXPECT_TRUE(perl == kit) << "first difference at line " << [&] {
      std::istringstream a(perl), b(kit);
      std::string x, y;
      int line = 1;
      while (std::getline(a, x) && std::getline(b, y) && x == y) {
        ++line;
      }
      return line;
    }();
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vellora::ndx
