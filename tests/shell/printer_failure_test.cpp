// A printer that fails while the program runs is reported when the job is
// delivered, through the printer error screen, not only at the program's
// end; the job is kept and goes out once the printer takes it again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "harness/catalog_seed.h"
#include "harness/harness.h"
#include "session/session.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

TEST(PrinterFailure, IsReportedAtTheEndOfTheListingAndTheJobKept) {
  Harness h(HarnessOptions{.pageCount = 4, .dir = "", .start = false});
  CatalogSeed catalog;
  catalog.entries = NumberedEntries(3);
  catalog.settings = SettingsSeed{};
  catalog.WriteTo(h.dir());
  // The printer file is a pipe nobody reads: the printer is not connected.
  const fs::path printer = h.dir() / "PRINTER.TXT";
  ASSERT_EQ(::mkfifo(printer.c_str(), 0600), 0);
  h.Start();
  h.Type("3");
  h.Type("{F2}");  // CONTINUOUS
  ASSERT_EQ(h.Text(25, 16, 18), "F2 - CONTINUOUS   ") << h.Dump();
  h.Type("{F3}");
  h.Type("1{Enter}");
  h.Type("3{Enter}");
  EXPECT_EQ(h.Text(1, 1, 36), "PROBLEM ENCOUNTERED.  Error code 25.") << h.Dump();
  const std::string kept = h.session().printer.pending();
  EXPECT_NE(kept.find("ENTRY NUMBER: 3"), std::string::npos) << kept;

  // With the printer back, the kept job goes out with the next one.
  h.Type("x");
  EXPECT_EQ(h.Text(5, 28, 22), " <1> Make New Entries ") << h.Dump();
  fs::remove(printer);
  h.Type("3");
  h.Type("{F2}");
  h.Type("{F3}");
  h.Type("2{Enter}");
  h.Type("2{Enter}");
  EXPECT_EQ(h.session().printer.pending(), "");
  EXPECT_EQ(h.PrinterText().rfind(kept, 0), 0u) << h.PrinterText();
}

}  // namespace
}  // namespace vellora::test
