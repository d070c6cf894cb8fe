// The catalog lock: one holder per catalog, kept across passes on the same
// catalog, moved when the catalog changes, given up with its holder.
#include "storage/catalog_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "harness/processes.h"
#include "platform/error.h"

namespace vellora::test {
namespace {

using storage::CatalogLock;
using storage::DeriveFileNames;

// Two lock objects in the same process compete here, so a refusal must hold between objects and
// not only between programs. The steps build on each other: each Acquire depends on what the
// earlier ones hold, so reordering them changes the expected results.
TEST(CatalogLock, OneHolderPerCatalog) {
  TempDir d;
  PathResolver paths(d.path.string());
  const auto music = DeriveFileNames("MUSIC.DAT");
  const auto jazz = DeriveFileNames("JAZZ.DAT");
  CatalogLock first, second;
  ASSERT_TRUE(first.Acquire(paths, music));
  EXPECT_TRUE(std::filesystem::exists(d.path / "MUSIC.LCK"));
  EXPECT_TRUE(first.Acquire(paths, music)) << "a holder passes again on its own catalog";
  EXPECT_FALSE(second.Acquire(paths, music));
  EXPECT_FALSE(second.held());
  EXPECT_TRUE(second.Acquire(paths, jazz)) << "other catalogs stay free";
  // Moving to another catalog frees the first.
  ASSERT_FALSE(first.Acquire(paths, jazz));
  // The refused move still cost the first lock its old catalog, which is why the second can take
  // MUSIC next. That move in turn frees JAZZ for the scoped lock below.
  EXPECT_FALSE(first.held());
  EXPECT_TRUE(second.Acquire(paths, music));
  second.Release();
  {
    // The optional ends the lock at the closing brace with no call to Release, so the destructor
    // alone must free the catalog.
    std::optional<CatalogLock> scoped(std::in_place);
    ASSERT_TRUE(scoped->Acquire(paths, jazz));
    EXPECT_FALSE(first.Acquire(paths, jazz));
  }
  EXPECT_TRUE(first.Acquire(paths, jazz)) << "the holder's end frees the catalog";
}

TEST(CatalogLock, DriveLettersAndUnreadyDrives) {
  TempDir d, drive;
  PathResolver paths(d.path.string());
  paths.MapDrive('A', drive.path.string());
  CatalogLock lock;
  ASSERT_TRUE(lock.Acquire(paths, DeriveFileNames("A:JAZZ.DAT")));
  EXPECT_TRUE(std::filesystem::exists(drive.path / "JAZZ.LCK"));
  try {
    // Drive B was never mapped. The failure has to arrive as an exception, not as the false that
    // means another holder.
    lock.Acquire(paths, DeriveFileNames("B:JAZZ.DAT"));
    ADD_FAILURE() << "a drive without a mapping gave no error";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.code(), err::kDiskNotReady);
  }
}

}  // namespace
}  // namespace vellora::test
