// Benchmark of the index kit against SQLite at 1,000,000 title keys of 20
// characters (many repeats, shared prefixes), or as many as the first
// argument says: bulk build (the best of as many runs as the second
// argument says, one by default), prefix finds, walks of next steps, single
// adds and deletes. Prints a table of time per operation and the ratio
// kit/SQLite, then "figure NAME SECONDS" lines for speed_bench, and exits 1
// if a target is missed.
//
// SQLite side: table t(key TEXT, recno INTEGER) with an index on key,
// journal_mode=WAL, synchronous=OFF, one prepared statement execution per
// operation (each add and delete its own autocommit transaction).
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "storage/ndx.h"

namespace {

namespace fs = std::filesystem;
namespace ndx = vellora::ndx;
using Clock = std::chrono::steady_clock;
using Entries = std::vector<std::pair<std::string, int32_t>>;

// Every title is padded or cut to exactly this width, so a stored key is never shorter and the
// walks can read its last character by position.
constexpr int kKeyLength = 20;
// Not constant because the first argument replaces it. It must be at least kChanges, since that
// many different entries are picked for deletion.
int kKeys = 1'000'000;
constexpr int kFinds = 100'000;
constexpr int kWalks = 200;
constexpr int kWalkSteps = 1000;
constexpr int kChanges = 10'000;

// Uses the steady clock, so a change of the system time during a run cannot distort a figure.
double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// Record titles: 300,000 different ones of two to five words (the first
// word skewed, so prefixes like "THE " are shared widely), picked with a
// skew so that the most popular title repeats about 1,800 times, a typical
// one a few times, and an entry's title has about 15 equal keys on average.
class Titles {
 public:
  // Builds the whole pool of different titles up front, so its cost falls outside every timing.
  // The same seed gives the same pool and the same later picks.
  explicit Titles(unsigned seed) : rng_(seed) {
    const std::vector<std::string> words = {
        "THE",       "BEST",     "OF",       "LOVE",       "BLUE",      "NIGHT",    "SONGS",
        "LIVE",      "GREATEST", "HITS",     "SYMPHONY",   "NO",        "IN",       "A",
        "MINOR",     "MAJOR",    "CONCERTO", "PIANO",      "VIOLIN",    "JAZZ",     "AT",
        "CARNEGIE",  "HALL",     "BLUES",    "KIND",       "WHAT",      "GOLD",     "COLLECTION",
        "VOL",       "1",        "2",        "3",          "ABBEY",     "ROAD",     "DARK",
        "SIDE",      "MOON",     "WALL",     "RIVER",      "STREET",    "CITY",     "HEART",
        "SOUL",      "ROCK",     "ROLL",     "CHRISTMAS",  "ALBUM",     "WHITE",    "BLACK",
        "RED",       "GREEN",    "SUMMER",   "WINTER",     "DREAMS",    "TIME",     "WORLD",
        "ELECTRIC",  "LADY",     "LAND",     "HIGHWAY",    "REVISITED", "BORN",     "RUN",
        "THRILLER",  "RUMOURS",  "HOTEL",    "CALIFORNIA", "BACK",      "IN",       "BLACK",
        "NEVERMIND", "OK",       "COMPUTER", "KID",        "SGT",       "PEPPER",   "LONELY",
        "HEARTS",    "CLUB",     "BAND",     "PET",        "SOUNDS",    "REVOLVER", "SOUTH",
        "NORTH",     "EAST",     "WEST",     "MIDNIGHT",   "SUNRISE",   "SUNSET",   "OCEAN",
        "MOUNTAIN",  "DESERT",   "STARS",    "GOODBYE",    "HELLO",     "YOU",      "ME",
        "FOREVER",   "YOUNG",    "OLD",      "NEW",        "MORNING",   "EVENING",  "FIRE",
        "WATER",     "WIND",     "EARTH",    "SILVER",     "GLASS",     "STONE",    "PAPER",
        "ORCHESTRA", "QUARTET",  "SONATA",   "REQUIEM",    "MASS",      "SUITE",    "OPUS"};
    const int n = int(words.size());
    std::uniform_int_distribution<int> count(2, 5), word(0, n - 1);
    std::uniform_real_distribution<double> unit(0, 1);
    std::unordered_set<std::string> seen;
    // Counts accepted titles, not attempts: two word sequences that become equal once cut to the
    // key length are kept only once.
    while (distinct_.size() < 300'000) {
      const double u = unit(rng_);
      // Squaring u favours the front of the list: u = 0.5 lands a quarter of the way in, so half
      // of all first words come from the first quarter. As u stays below 1, the index stays below
      // n.
      std::string t = words[size_t(u * u * n)];
      // The first word is already there, so a count of 4 appends three more. These are drawn
      // evenly, without the skew.
      for (int w = count(rng_); w > 1; --w) t += " " + words[size_t(word(rng_))];
      t.resize(kKeyLength, ' ');
      if (seen.insert(t).second) distinct_.push_back(t);
    }
  }
  // Index 0 comes up when u is below the square root of 1/300,000, about 0.0018, which gives the
  // 1,800 repeats in a million picks. The reference stays valid because the pool no longer changes
  // after construction.
  const std::string& Next() {
    const double u = std::uniform_real_distribution<double>(0, 1)(rng_);
    return distinct_[size_t(u * u * double(distinct_.size()))];
  }
  // Lends out the generator behind Next(), so that the other random choices follow from the one
  // seed too. Adding or moving a draw changes everything drawn after it.
  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
  std::vector<std::string> distinct_;
};

// A thin holder for the connection. Failures in its methods end the program with status 2, which
// keeps them apart from the status 1 of a missed target. It has no destructor: main finalizes the
// statements and closes the connection.
struct Db {
  sqlite3* db = nullptr;
  void Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s: %s\n", sql, err ? err : "?");
      std::exit(2);
    }
  }
  // The caller owns the returned statement and must finalize it before the connection is closed.
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s: %s\n", sql, sqlite3_errmsg(db));
      std::exit(2);
    }
    return s;
  }
};

// Unlike assert, this still runs in builds with NDEBUG, which matters because some calls wrapped
// in it do the measured work.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark check failed: %s\n", what);
    std::exit(2);
  }
}

struct Row {
  const char* name;
  double kit;     // seconds per operation
  double sqlite;  // seconds per operation
  double target;  // highest acceptable kit/SQLite ratio, 0 = none
};

// Only ever turns `missed` on, so one missed row decides the exit status however the later rows
// turn out.
void Print(const Row& row, bool& missed) {
  // Picks the unit by size: 0.25 prints as seconds, 0.002 as 2.000 ms and 0.00005 as 50.000 us.
  // The limit of 32 must match the buffers declared below.
  auto fmt = [](double s, char* buf) {
    if (s >= 0.1)
      std::snprintf(buf, 32, "%8.3f s ", s);
    else if (s >= 1e-4)
      std::snprintf(buf, 32, "%8.3f ms", s * 1e3);
    else
      std::snprintf(buf, 32, "%8.3f us", s * 1e6);
  };
  char a[32], b[32];
  fmt(row.kit, a);
  fmt(row.sqlite, b);
  const double ratio = row.kit / row.sqlite;
  const bool ok = row.target == 0 || ratio <= row.target;
  missed = missed || !ok;
  char goal[32] = "";
  if (row.target > 0)
    std::snprintf(goal, sizeof goal, "<= %.1f %s", row.target, ok ? "ok" : "MISSED");
  std::printf("%-34s %s   %s   %6.2f   %s\n", row.name, a, b, ratio, goal);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) kKeys = std::atoi(argv[1]);
  const int builds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  std::string tmpl = (fs::temp_directory_path() / "ndx_bench_XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so the paths below may be formed only after
  // this call.
  Check(::mkdtemp(tmpl.data()) != nullptr, "temporary directory");
  const fs::path dir = tmpl;
  const std::string ndxPath = (dir / "titles.ndx").string();
  const std::string dbPath = (dir / "titles.db").string();

  Titles titles(20240611);
  Entries entries;
  entries.reserve(kKeys);
  // Record numbers run from 1 to kKeys and the adds continue from kKeys + 1, so no number occurs
  // twice, even among equal titles.
  for (int i = 0; i < kKeys; ++i) entries.emplace_back(titles.Next(), i + 1);
  std::mt19937& rng = titles.rng();

  // Work lists shared by both sides.
  std::vector<std::string> finds;
  // Each find is a title cut to 1 to 20 characters. In about a quarter of them the last character
  // is raised by one, so "THE" becomes "THF".
  for (int i = 0; i < kFinds; ++i) {
    std::string t = titles.Next();
    t.resize(1 + rng() % kKeyLength);
    if (rng() % 4 == 0) t.back() = char(t.back() + 1);  // often absent
    finds.push_back(t);
  }
  std::vector<std::string> starts;
  for (int i = 0; i < kWalks; ++i) starts.push_back(titles.Next().substr(0, 3));
  Entries adds, deletes;
  for (int i = 0; i < kChanges; ++i) adds.emplace_back(titles.Next(), kKeys + i + 1);
  {
    // Shuffling positions and taking the first kChanges picks each entry at most once. A repeated
    // pick would fail the delete checks, as its key would already be gone.
    std::vector<int32_t> pick(kKeys);
    for (int i = 0; i < kKeys; ++i) pick[size_t(i)] = i;
    std::shuffle(pick.begin(), pick.end(), rng);
    for (int i = 0; i < kChanges; ++i) deletes.push_back(entries[size_t(pick[size_t(i)])]);
  }

  std::printf("index kit vs SQLite %s, %d keys of %d characters (%s)\n", sqlite3_libversion(),
              kKeys, kKeyLength, dir.c_str());
  std::printf("%-34s %11s   %11s   %6s\n", "operation", "kit/op", "SQLite/op", "ratio");
  bool missed = false;

  // --- bulk build --------------------------------------------------------
  // The best of `builds` runs, each from a fresh copy of the entries.
  double kitBuild = 0;
  Clock::time_point t0;
  // The status of the latest kit call, shared by all sections. The walk loop below relies on it to
  // notice the end of the index.
  int16_t r;
  for (int b = 0; b < builds; ++b) {
    // The build consumes its input, while the original entries are still needed for the SQLite
    // load and the deletes. Copying before the clock starts keeps it out of the figure.
    Entries copy = entries;
    // The writeback of earlier runs, and the freeing of the file an earlier
    // run wrote, stay out of this one.
    fs::remove(ndxPath);
    ::sync();
    t0 = Clock::now();
    ndx::BuildIndex(ndxPath, kKeyLength, "TITLE", std::move(copy), r);
    const double s = Seconds(t0);
    Check(r == ndx::kOk, "BuildIndex");
    kitBuild = b == 0 ? s : std::min(kitBuild, s);
  }

  Db sql;
  Check(sqlite3_open(dbPath.c_str(), &sql.db) == SQLITE_OK, "sqlite open");
  sql.Exec("PRAGMA journal_mode=WAL");
  sql.Exec("PRAGMA synchronous=OFF");
  t0 = Clock::now();
  sql.Exec("CREATE TABLE t(key TEXT, recno INTEGER)");
  // One transaction around all the inserts; without it each row would be committed on its own. The
  // index is created after the rows are in, so it is built in one go and not maintained row by
  // row.
  sql.Exec("BEGIN");
  sqlite3_stmt* ins = sql.Prepare("INSERT INTO t(key, recno) VALUES(?1, ?2)");
  for (const auto& [k, n] : entries) {
    // SQLITE_STATIC means SQLite keeps the pointer without copying, so the key must outlive the
    // step. Here it belongs to `entries`, which does not change.
    sqlite3_bind_text(ins, 1, k.data(), int(k.size()), SQLITE_STATIC);
    sqlite3_bind_int(ins, 2, n);
    Check(sqlite3_step(ins) == SQLITE_DONE, "sqlite insert");
    sqlite3_reset(ins);
  }
  sql.Exec("COMMIT");
  sql.Exec("CREATE INDEX tkey ON t(key)");
  const double sqlBuild = Seconds(t0);
  // The ratio has no target here; the build is judged by its absolute time below, and only for up
  // to 1,000,000 keys.
  Print({"build (whole run)", kitBuild, sqlBuild, 0}, missed);
  if (kKeys <= 1'000'000 && kitBuild >= 3.0) {
    std::printf("  kit build %.2f s: target < 3 s MISSED\n", kitBuild);
    missed = true;
  }

  ndx::Kit kit;
  int16_t h = 0;
  kit.OpenIndex(h, r, ndxPath, 0, 0, 0, 0, 0, ndx::kOpenExisting);
  Check(r == ndx::kOk, "OpenIndex");
  sqlite3_stmt* find = sql.Prepare("SELECT key, recno FROM t WHERE key >= ?1 ORDER BY key LIMIT 1");
  sqlite3_stmt* walk = sql.Prepare("SELECT key, recno FROM t WHERE key >= ?1 ORDER BY key");
  sqlite3_stmt* del = sql.Prepare("DELETE FROM t WHERE key = ?1 AND recno = ?2");

  std::string key;
  int32_t recno = 0;
  // The key goes in as the search text and comes back as the key found, hence the copy into the
  // shared variable. The key, `recno` and `r` are left set for a walk to continue from.
  auto kitFind = [&](const std::string& text) {
    key = text;
    kit.SeekKey(h, r, key, recno, ndx::kSeekFind);
    return r == ndx::kOk;
  };
  auto sqlFind = [&](const std::string& text, std::string* found) {
    sqlite3_bind_text(find, 1, text.data(), int(text.size()), SQLITE_STATIC);
    const bool row = sqlite3_step(find) == SQLITE_ROW;
    if (row && found != nullptr) {
      // The column text must be copied before the reset below, which makes SQLite's pointer
      // invalid.
      found->assign(reinterpret_cast<const char*>(sqlite3_column_text(find, 0)),
                    size_t(sqlite3_column_bytes(find, 0)));
    }
    sqlite3_reset(find);
    return row;
  };

  // --- finds -------------------------------------------------------------
  // Both answer the same question; check that first, which also warms
  // both caches the same way.
  int mismatches = 0;
  for (const auto& f : finds) {
    std::string s;
    const bool a = kitFind(f), b = sqlFind(f, &s);
    // Two misses count as agreement. Only keys are compared, since the query does not say which
    // record comes first among equal keys.
    if (a != b || (a && key != s)) ++mismatches;
  }
  Check(mismatches == 0, "kit and SQLite find the same keys");
  // A new order keeps the timed finds from repeating the sequence just run by the check.
  std::shuffle(finds.begin(), finds.end(), rng);
  t0 = Clock::now();
  int hits = 0;
  for (const auto& f : finds) hits += kitFind(f);
  const double kitFinds = Seconds(t0) / kFinds;
  t0 = Clock::now();
  int sqlHits = 0;
  for (const auto& f : finds) sqlHits += sqlFind(f, nullptr);
  const double sqlFinds = Seconds(t0) / kFinds;
  Check(hits == sqlHits, "same number of finds succeed");
  Print({"find (100,000 random prefixes)", kitFinds, sqlFinds, 1.0}, missed);

  // --- walks -------------------------------------------------------------
  uint64_t kitSum = 0, sqlSum = 0;
  t0 = Clock::now();
  for (const auto& s : starts) {
    kitFind(s);
    // The key found counts as the first step. A failed find gives no steps, and a walk reaching
    // the end of the index stops early.
    for (int i = 0; i < kWalkSteps && r == ndx::kOk; ++i) {
      // Multiplying by 31 makes the sum depend on the order of the keys as well as their values.
      // The SQLite loop must use the same formula, or the comparison afterwards fails.
      kitSum = kitSum * 31 + uint8_t(key[0]) + uint8_t(key[kKeyLength - 1]);
      kit.SeekKey(h, r, key, recno, ndx::kSeekNext);
    }
  }
  // Divides by the full number of steps even if some walks ended early; the equal sums checked
  // below support both sides having walked alike.
  const double kitWalk = Seconds(t0) / (kWalks * kWalkSteps);
  t0 = Clock::now();
  for (const auto& s : starts) {
    sqlite3_bind_text(walk, 1, s.data(), int(s.size()), SQLITE_STATIC);
    for (int i = 0; i < kWalkSteps && sqlite3_step(walk) == SQLITE_ROW; ++i) {
      const auto* k = sqlite3_column_text(walk, 0);
      (void)sqlite3_column_int(walk, 1);
      sqlSum = sqlSum * 31 + k[0] + k[kKeyLength - 1];
    }
    // The walk usually stops with rows still to come. The reset ends that read and allows the next
    // start to be bound.
    sqlite3_reset(walk);
  }
  const double sqlWalk = Seconds(t0) / (kWalks * kWalkSteps);
  Check(kitSum == sqlSum, "walks pass the same keys");
  Print({"walk (200 starts x 1,000 next)", kitWalk, sqlWalk, 1.0}, missed);

  // --- adds --------------------------------------------------------------
  t0 = Clock::now();
  for (const auto& [k, n] : adds) {
    kit.AddKey(h, r, k, n);
    Check(r == ndx::kOk, "AddKey");
  }
  const double kitAdd = Seconds(t0) / kChanges;
  t0 = Clock::now();
  // The bulk load's statement again, now outside a transaction and with the index on key in place,
  // so each execution also updates that index and commits.
  for (const auto& [k, n] : adds) {
    sqlite3_bind_text(ins, 1, k.data(), int(k.size()), SQLITE_STATIC);
    sqlite3_bind_int(ins, 2, n);
    Check(sqlite3_step(ins) == SQLITE_DONE, "sqlite insert");
    sqlite3_reset(ins);
  }
  const double sqlAdd = Seconds(t0) / kChanges;
  Print({"add (10,000 single keys)", kitAdd, sqlAdd, 2.0}, missed);

  // --- deletes -----------------------------------------------------------
  t0 = Clock::now();
  for (const auto& [k, n] : deletes) {
    kit.DeleteKey(h, r, k, n);
    Check(r == ndx::kOk, "DeleteKey");
  }
  const double kitDel = Seconds(t0) / kChanges;
  t0 = Clock::now();
  for (const auto& [k, n] : deletes) {
    sqlite3_bind_text(del, 1, k.data(), int(k.size()), SQLITE_STATIC);
    sqlite3_bind_int(del, 2, n);
    // Requiring exactly one changed row shows that the pair existed and was unique; a delete that
    // matches nothing would still return SQLITE_DONE.
    Check(sqlite3_step(del) == SQLITE_DONE && sqlite3_changes(sql.db) == 1, "sqlite delete");
    sqlite3_reset(del);
  }
  const double sqlDel = Seconds(t0) / kChanges;
  Print({"delete (10,000 single keys)", kitDel, sqlDel, 2.0}, missed);

  // For comparison only: with an index on (key, recno) SQLite answers from
  // the index alone, without reading the table row for recno.
  sql.Exec("CREATE INDEX tcover ON t(key, recno)");
  // INDEXED BY makes preparation fail if that index cannot be used, so the figure cannot silently
  // come from the other one. The index must therefore exist first.
  sqlite3_stmt* cfind = sql.Prepare(
      "SELECT key, recno FROM t INDEXED BY tcover WHERE key >= ?1 "
      "ORDER BY key LIMIT 1");
  sqlite3_stmt* cwalk = sql.Prepare(
      "SELECT key, recno FROM t INDEXED BY tcover WHERE key >= ?1 "
      "ORDER BY key");
  t0 = Clock::now();
  for (const auto& f : finds) {
    sqlite3_bind_text(cfind, 1, f.data(), int(f.size()), SQLITE_STATIC);
    sqlite3_step(cfind);
    (void)sqlite3_column_text(cfind, 0);
    (void)sqlite3_column_int(cfind, 1);
    sqlite3_reset(cfind);
  }
  const double coverFinds = Seconds(t0) / kFinds;
  t0 = Clock::now();
  for (const auto& s : starts) {
    sqlite3_bind_text(cwalk, 1, s.data(), int(s.size()), SQLITE_STATIC);
    for (int i = 0; i < kWalkSteps && sqlite3_step(cwalk) == SQLITE_ROW; ++i) {
      (void)sqlite3_column_text(cwalk, 0);
      (void)sqlite3_column_int(cwalk, 1);
    }
    sqlite3_reset(cwalk);
  }
  const double coverWalk = Seconds(t0) / (kWalks * kWalkSteps);
  std::printf("with a covering SQLite index on (key, recno), no target:\n");
  // Only SQLite is timed again; the kit's figures are those measured before the adds and deletes.
  Print({"  find", kitFinds, coverFinds, 0}, missed);
  Print({"  walk", kitWalk, coverWalk, 0}, missed);

  // Closed before the file is verified and measured through its path.
  kit.CloseIndex(h, r);
  // sqlite3_close refuses to close a connection that still has unfinalized statements.
  for (sqlite3_stmt* s : {ins, find, walk, del, cfind, cwalk}) {
    sqlite3_finalize(s);
  }
  sqlite3_close(sql.db);
  ndx::IndexStats st;
  // Checks the index file's structure after all the single adds and deletes, and fills in the
  // block count and depth printed below.
  ndx::VerifyIndex(ndxPath, r, &st);
  Check(r == ndx::kOk, "VerifyIndex after the run");
  std::printf("kit file %.1f MB (%u blocks, depth %d), SQLite file %.1f MB\n",
              double(fs::file_size(ndxPath)) / 1e6, st.blockCount, st.depth,
              double(fs::file_size(dbPath)) / 1e6);
  // Halving the number of blocks gives KiB because a block is taken as 512 bytes.
  std::printf(
      "kit build includes sorting and fsync; SQLite runs with "
      "synchronous=OFF; kit cache %d blocks (%d KiB)\n",
      ndx::kDefaultCacheBlocks, ndx::kDefaultCacheBlocks / 2);
  fs::remove_all(dir);
  // Builds are given as seconds for the whole run, adds as seconds per key; those are small enough
  // to need the nine decimals.
  std::printf("figure build %.6f\nfigure sqlite-build %.6f\n", kitBuild, sqlBuild);
  std::printf("figure add %.9f\nfigure sqlite-add %.9f\n", kitAdd, sqlAdd);
  std::printf("%s\n", missed ? "some targets MISSED" : "all targets met");
  return missed ? 1 : 0;
}
