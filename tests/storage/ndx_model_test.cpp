// Model-based test of the index kit: a long random run of adds, deletes
// (present and absent), finds and steps, each result checked against an
// in-memory model of the entries and of the handle's position, with the
// file closed, checked and reopened along the way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "storage/ndx.h"

namespace vellora::ndx {
namespace {

namespace fs = std::filesystem;
using Entry = std::pair<std::string, int32_t>;

// What the kit promises: equal keys in the order they were added, and a
// position that stays on its entry across changes, or in the gap an entry
// left when it was deleted.
class Model {
 public:
  // Where the handle stands. at_ has a meaning only in kOn, where it is the current entry, and in
  // kBefore, where it is the entry just after the gap. kNone is a handle without a position, as
  // after opening.
  enum class State { kNone, kOn, kBefore, kAfterLast, kBeforeFirst };
  // The entry is filled in only when the result is kOk; otherwise it is empty and must not be
  // compared.
  struct Outcome {
    int16_t result;
    Entry entry;
  };

  explicit Model(int keyLength) : kl_(size_t(keyLength)) {}

  // Appending keeps equal keys in the order they were added. The position is left alone: in
  // kBefore the next step still gives at_, even if the new entry sorts into the gap just ahead of
  // it.
  void Add(const Entry& e) { keys_[e.first].push_back(e.second); }
  bool Contains(const Entry& e) const {
    auto it = keys_.find(e.first);
    return it != keys_.end() &&
           std::find(it->second.begin(), it->second.end(), e.second) != it->second.end();
  }
  int16_t Delete(const Entry& e) {
    if (!Contains(e)) return kKeyNotFound;
    // Deleting the entry at the position, or the one just after the gap, moves the gap up to the
    // following entry. With A, B, C and the handle on B, deleting B leaves it before C: next gives
    // C, previous gives A. If C goes too, the state becomes kAfterLast.
    if ((state_ == State::kOn || state_ == State::kBefore) && at_ == e) {
      // The successor has to be looked up before the erase, since After() searches for the entry
      // itself.
      const auto next = After(e);
      state_ = next ? State::kBefore : State::kAfterLast;
      if (next) at_ = *next;
    }
    auto& v = keys_[e.first];
    v.erase(std::find(v.begin(), v.end(), e.second));
    // A key without entries must leave the map, because the lookups call front() and back() on the
    // vectors unchecked and Empty() looks only at the map.
    if (v.empty()) keys_.erase(e.first);
    return kOk;
  }
  void Reopened() { state_ = State::kNone; }
  bool Empty() const { return keys_.empty(); }
  State state() const { return state_; }
  const Entry& at() const { return at_; }

  Outcome Seek(int mode, const std::string& text) {
    std::optional<Entry> e;
    // The state to take when no entry is found. First and last keep kNone, so on an empty index
    // they leave the handle without a position.
    State onEnd = State::kNone;
    switch (mode) {
      case kSeekFirst: e = First(); break;
      case kSeekLast: e = Last(); break;
      case kSeekFind:
      case kSeekExact: {
        // Text beyond the key length is cut off. Only an exact search pads with spaces; a find
        // keeps the short text, so "BLUE" lands on the first key that is not below it, such as
        // "BLUE" followed by spaces.
        std::string t = text.substr(0, kl_);
        if (mode == kSeekExact) t.resize(kl_, ' ');
        e = LowerBound(t);
        // All keys are below the text, so the handle ends up behind the last entry and a previous
        // step would give that entry.
        if (!e) {
          state_ = State::kAfterLast;
          return {kKeyNotFound, {}};
        }
        // An exact search that misses still sets a position, the gap before the next higher key.
        // Next then gives that key's first entry, and previous the entry below the gap.
        if (mode == kSeekExact && e->first != t) {
          state_ = State::kBefore;
          at_ = *e;
          return {kKeyNotFound, {}};
        }
        break;
      }
      case kSeekNext:
        onEnd = State::kAfterLast;
        // In kAfterLast no branch applies, so e stays empty and another next step fails again,
        // even if an entry was added at the end meanwhile.
        if (state_ == State::kNone || state_ == State::kBeforeFirst)
          e = First();
        else if (state_ == State::kOn)
          e = After(at_);
        else if (state_ == State::kBefore)
          e = at_;
        break;
      case kSeekPrevious:
        onEnd = State::kBeforeFirst;
        // The mirror image of next: kBeforeFirst matches no branch and stays where it is. In
        // kBefore the entry wanted is the one ahead of at_, the same as in kOn.
        if (state_ == State::kNone || state_ == State::kAfterLast)
          e = Last();
        else if (state_ == State::kOn || state_ == State::kBefore) {
          e = Before(at_);
        }
        break;
    }
    if (!e) {
      state_ = onEnd;
      return {kNoFurtherKey, {}};
    }
    state_ = State::kOn;
    at_ = *e;
    return {kOk, *e};
  }

  // Gives the entries in key order and equal keys in order of adding, the order that a forward
  // walk must produce.
  std::vector<Entry> All() const {
    std::vector<Entry> out;
    for (const auto& [k, v] : keys_) {
      for (int32_t n : v) out.emplace_back(k, n);
    }
    return out;
  }
  // A present entry, picked at random.
  Entry Pick(std::mt19937& rng) const {
    auto it = keys_.begin();
    // The index must not be empty, or this takes a remainder by zero. Picking the key first and
    // then one of its numbers gives each key the same chance, however many entries it has.
    std::advance(it, rng() % keys_.size());
    return {it->first, it->second[rng() % it->second.size()]};
  }

 private:
  std::optional<Entry> First() const {
    if (keys_.empty()) return std::nullopt;
    return Entry{keys_.begin()->first, keys_.begin()->second.front()};
  }
  std::optional<Entry> Last() const {
    if (keys_.empty()) return std::nullopt;
    return Entry{keys_.rbegin()->first, keys_.rbegin()->second.back()};
  }
  // The first-added entry of the lowest key that is not below t, or nothing if all keys are below
  // it.
  std::optional<Entry> LowerBound(const std::string& t) const {
    auto it = keys_.lower_bound(t);
    if (it == keys_.end()) return std::nullopt;
    return Entry{it->first, it->second.front()};
  }
  // The entry must be present, since the results of both searches are used unchecked. Equal keys
  // are stepped through first, then the next key starts at its first-added entry.
  std::optional<Entry> After(const Entry& e) const {
    auto it = keys_.find(e.first);
    auto pos = std::find(it->second.begin(), it->second.end(), e.second);
    if (++pos != it->second.end()) return Entry{e.first, *pos};
    if (++it == keys_.end()) return std::nullopt;
    return Entry{it->first, it->second.front()};
  }
  // Also needs a present entry. Crossing to the key below lands on its last-added entry, so this
  // undoes After() step by step.
  std::optional<Entry> Before(const Entry& e) const {
    auto it = keys_.find(e.first);
    auto pos = std::find(it->second.begin(), it->second.end(), e.second);
    if (pos != it->second.begin()) return Entry{e.first, *--pos};
    if (it == keys_.begin()) return std::nullopt;
    --it;
    return Entry{it->first, it->second.back()};
  }

  size_t kl_;
  // std::string compares its characters as unsigned, so 0xC9 and 0xFF sort above ASCII here, as
  // they must in the index.
  std::map<std::string, std::vector<int32_t>> keys_;
  State state_ = State::kNone;
  Entry at_;
};

// Titles with shared prefixes, cut or padded to the key length (so at
// length 8 several collapse into one key), a high byte that must sort above
// ASCII, and 0xFF.
std::vector<std::string> KeyPool(int keyLength, std::mt19937& rng) {
  const std::vector<std::string> bases = {"A",
                                          "AB",
                                          "ABBA",
                                          "ABBEY ROAD",
                                          "BEST OF",
                                          "BEST OF THE BEST",
                                          "BEST OF THE 80S",
                                          "BLUE",
                                          "BLUE TRAIN",
                                          "GREATEST HITS",
                                          "GREATEST HITS VOL 2",
                                          "GREATEST HITS VOL 3",
                                          "LIVE",
                                          "LIVE AT LEEDS",
                                          "Z",
                                          "ZZ TOP",
                                          "\xC9T\xC9",
                                          "\xFF"};
  std::vector<std::string> pool;
  for (const auto& b : bases) {
    for (const char* s : {"", " 1", " 2", " II"}) {
      std::string k = b + s;
      // At length 8 the three "GREATEST HITS" titles with their four suffixes all become
      // "GREATEST", so 12 of the 72 pool slots hold one key. The repeats stay in the pool and make
      // that key come up more often.
      k.resize(size_t(keyLength), ' ');
      pool.push_back(k);
    }
  }
  // The front of the pool is picked most, so shuffling keeps the popular keys from being simply
  // the first titles in the list.
  std::shuffle(pool.begin(), pool.end(), rng);
  return pool;
}

// One run of the test. The seed drives the pool order and all operations, so a failing run can be
// repeated.
struct Params {
  int keyLength;
  int cacheBlocks;
  unsigned seed;
};

class NdxModelTest : public ::testing::TestWithParam<Params> {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "ndx_model_XXXXXX").string();
    // mkdtemp writes the directory name it chose over the X's, so it needs a writable buffer, and
    // the name is copied only afterwards. Each test gets its own directory.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Collects all entries by stepping the given handle from one end to the other, which moves its
// position. A backward walk is turned round at the end, so both directions compare directly with
// Model::All().
std::vector<Entry> Walk(Kit& kit, int16_t h, bool forward) {
  std::vector<Entry> out;
  std::string key;
  int32_t n = 0;
  int16_t r;
  kit.SeekKey(h, r, key, n, forward ? kSeekFirst : kSeekLast);
  while (r == kOk) {
    out.emplace_back(key, n);
    kit.SeekKey(h, r, key, n, forward ? kSeekNext : kSeekPrevious);
  }
  // The loop stops at the first result other than kOk. Only running out of keys is a proper end;
  // another code means that the walk broke off.
  EXPECT_EQ(r, kNoFurtherKey);
  if (!forward) std::reverse(out.begin(), out.end());
  return out;
}

TEST_P(NdxModelTest, RandomRunMatchesModel) {
  const Params p = GetParam();
  const int kl = p.keyLength;
  std::mt19937 rng(p.seed);
  const std::vector<std::string> pool = KeyPool(kl, rng);
  // Popular keys come up far more often, so equal keys run over leaves.
  auto pickKey = [&] {
    // Squaring favours low indexes: u = 0.5 gives 0.25 * 72 = slot 18, so half of the picks fall
    // in the first quarter of the pool. u stays below 1, which keeps the index in range.
    const double u = std::uniform_real_distribution<double>(0, 1)(rng);
    return pool[size_t(u * u * double(pool.size()))];
  };
  auto pickRecno = [&] { return int32_t(rng() % 5000 + 1); };

  const std::string path = (dir_ / "model.ndx").string();
  Kit kit(p.cacheBlocks);
  int16_t h = 0, watcher = 0, r;
  // Only this creating call passes the key length; the later opens of the existing file pass 0 in
  // its place.
  kit.OpenIndex(h, r, path, kl, 0, 0, 0, 0, kOpenCreate);
  ASSERT_EQ(r, kOk);
  // A second handle on the same file walks it without moving h.
  kit.OpenIndex(watcher, r, path, 0, 0, 0, 0, 0, kOpenExisting);
  ASSERT_EQ(r, kOk);
  Model model(kl);

  constexpr int kOps = 100'000;
  // Growing and shrinking phases, so leaves fill, split, empty and leave
  // the tree, the root changes in both directions, and the last shrinking
  // phase empties the index again and again.
  struct Phase {
    // The phase covers operations below `until`. The weights count against a fixed 38 for the
    // other operations, so 50 and 12 mean 50% adds and 12% deletes.
    int until, addWeight, delWeight;
  };
  const std::vector<Phase> phases = {
      {20'000, 50, 12}, {35'000, 10, 50}, {55'000, 50, 12}, {80'000, 3, 70}, {kOps, 50, 12}};
  const std::vector<int> reopenAt = {20'000, 50'000, 75'000, 90'000};
  int maxDepth = 0;
  int emptied = 0;
  std::string key;
  int32_t recno;

  for (int i = 0; i < kOps; ++i) {
    if (std::find(reopenAt.begin(), reopenAt.end(), i) != reopenAt.end()) {
      // Both handles are closed before the file is checked by its path, so the check sees what
      // closing left on disk.
      kit.CloseIndex(h, r);
      kit.CloseIndex(watcher, r);
      IndexStats st;
      VerifyIndex(path, r, &st);
      ASSERT_EQ(r, kOk) << "op " << i << ", block " << st.problemBlock;
      ASSERT_EQ(st.keys, model.All().size());
      maxDepth = std::max(maxDepth, st.depth);
      kit.OpenIndex(h, r, path, 0, 0, 0, 0, 0, kOpenExisting);
      ASSERT_EQ(r, kOk);
      kit.OpenIndex(watcher, r, path, 0, 0, 0, 0, 0, kOpenExisting);
      ASSERT_EQ(r, kOk);
      // The new handle has no position, so the model must forget its own, or the next relative
      // step would disagree.
      model.Reopened();
    }
    if (i % 5000 == 0) {
      // The watcher does the walking because a walk with h would move the position that the model
      // is tracking.
      ASSERT_EQ(Walk(kit, watcher, true), model.All()) << "op " << i;
    }
    if (i % 20000 == 0) {
      ASSERT_EQ(Walk(kit, watcher, false), model.All()) << "op " << i;
    }

    const Phase& phase =
        *std::find_if(phases.begin(), phases.end(), [&](const Phase& f) { return i < f.until; });
    const int addWeight = phase.addWeight;
    const int delWeight = phase.delWeight;
    // One roll is split by subtracting the weights in turn. With 50 and 12, 0 to 49 adds, 50 to 61
    // deletes, 62 to 65 deletes an absent entry and 66 to 99 seeks. A roll of 64 becomes 14, then
    // 2, then -2, and so takes the third branch.
    int roll = int(rng() % unsigned(addWeight + delWeight + 38));
    if ((roll -= addWeight) < 0) {
      Entry e;
      // Draws again until the pair is new. The model finds an entry by its key and number, so a
      // duplicate pair would make After() and Before() stop at the wrong copy.
      do {
        e = {pickKey(), pickRecno()};
      } while (model.Contains(e));
      kit.AddKey(h, r, e.first, e.second);
      ASSERT_EQ(r, kOk) << "op " << i;
      model.Add(e);
    } else if ((roll -= delWeight) < 0) {
      // Pick() needs at least one entry, so on an empty index this operation is skipped.
      if (model.Empty()) continue;
      // Now and then the entry the handle is on.
      Entry e = model.state() == Model::State::kOn && rng() % 4 == 0 ? model.at() : model.Pick(rng);
      kit.DeleteKey(h, r, e.first, e.second);
      ASSERT_EQ(r, kOk) << "op " << i;
      ASSERT_EQ(model.Delete(e), kOk);
      // The index held an entry before this delete, so each count is a real change from filled to
      // empty.
      emptied += model.Empty() ? 1 : 0;
    } else if ((roll -= 4) < 0) {
      // Absent: a used entry number under another key, or any pair.
      Entry e;
      // A number in use under another key shows that a delete must match both parts. With an empty
      // model the test stops before Pick(). The model is not told of these deletes, so they must
      // leave the entries and the position of h alone.
      do {
        e = model.Empty() || rng() % 2 ? Entry{pickKey(), pickRecno()}
                                       : Entry{pickKey(), model.Pick(rng).second};
      } while (model.Contains(e));
      kit.DeleteKey(h, r, e.first, e.second);
      ASSERT_EQ(r, kKeyNotFound) << "op " << i;
    } else {
      // Splits the 34 seek rolls into 8 finds, 5 exact searches, 12 next steps, 7 previous steps,
      // and one each for first and last.
      roll = int(rng() % 34);
      int mode;
      std::string text;
      if (roll < 8) {
        mode = kSeekFind;
        // The prefix may have a length from 0 up to the full key. Raising its last character, as
        // from "BLUE" to "BLUF", also tries texts that fall between keys.
        text = pickKey().substr(0, rng() % size_t(kl + 1));
        if (!text.empty() && rng() % 3 == 0) text.back() = char(text.back() + 1);
      } else if (roll < 13) {
        mode = kSeekExact;
        text = pickKey();
        // No key in the pool contains a Q, so this turns the search into a certain miss and leaves
        // the handle in a gap.
        if (rng() % 4 == 0) text[rng() % size_t(kl)] = 'Q';
        while (rng() % 2 && !text.empty() && text.back() == ' ') text.pop_back();
      } else if (roll < 25) {
        mode = kSeekNext;
      } else if (roll < 32) {
        mode = kSeekPrevious;
      } else {
        mode = roll == 32 ? kSeekFirst : kSeekLast;
      }
      key = text;
      // Entry numbers start at 1, so a successful seek that failed to set the number would show up
      // below.
      recno = -1;
      kit.SeekKey(h, r, key, recno, mode);
      const Model::Outcome want = model.Seek(mode, text);
      ASSERT_EQ(r, want.result) << "op " << i << " mode " << mode;
      if (r == kOk) {
        ASSERT_EQ(key, want.entry.first) << "op " << i << " mode " << mode;
        ASSERT_EQ(recno, want.entry.second) << "op " << i << " mode " << mode;
      }
    }
  }

  ASSERT_EQ(Walk(kit, watcher, true), model.All());
  kit.CloseIndex(h, r);
  kit.CloseIndex(watcher, r);
  IndexStats st;
  VerifyIndex(path, r, &st);
  ASSERT_EQ(r, kOk) << "block " << st.problemBlock;
  EXPECT_EQ(st.keys, model.All().size());
  maxDepth = std::max(maxDepth, st.depth);
  // Depth is sampled only at the file checks. Without this and the next check, a run that stayed
  // too small to split or empty the tree would still pass.
  EXPECT_GE(maxDepth, 3) << "the run should have built a multi-level tree";
  EXPECT_GT(emptied, 0) << "the run should have emptied the index";
  // Walking once more after reopening shows that the final contents can be read back from the
  // file. h may be moved here, as the model's position is no longer used.
  kit.OpenIndex(h, r, path, 0, 0, 0, 0, 0, kOpenExisting);
  ASSERT_EQ(r, kOk);
  EXPECT_EQ(Walk(kit, h, true), model.All());
}

INSTANTIATE_TEST_SUITE_P(Runs, NdxModelTest,
                         ::testing::Values(Params{20, kDefaultCacheBlocks, 1},
                                           Params{8, kDefaultCacheBlocks, 2},
                                           Params{20, 3, 3}),  // a tiny cache evicts constantly
                         [](const ::testing::TestParamInfo<Params>& info) {
                           // Test names must be unique and may hold only letters, digits and
                           // underscores. Key length 20 occurs twice, so the cache size is needed
                           // to tell those runs apart.
                           return "KeyLength" + std::to_string(info.param.keyLength) + "Cache" +
                                  std::to_string(info.param.cacheBlocks);
                         });

}  // namespace
}  // namespace vellora::ndx
