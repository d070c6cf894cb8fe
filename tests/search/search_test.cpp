#include "search/search_fixture.h"
namespace vellora::test {
TEST(Scratch, Look) {
  Catalog c;
  c.songs = {{.title = "ABBA GOLD", .artist = "ABBA", .value = "10"},
             {.title = "Abba", .artist = "X", .value = "5"},
             {.title = "CRAB CAKES", .artist = "Y", .value = "2.50"}};
  auto h = StartOn(c);
  std::cout << h->Dump();
  OpenSearchWith(*h, {{slot::kTitle, "AB"}});
  std::cout << h->Dump();
  h->Type("{F6}");
  std::cout << h->Dump();
  auto m = ShownMatches(*h);
  for (int x : m) std::cout << x << " ";
  std::cout << "\n" << h->Dump();
  h->Type("x");
  std::cout << h->Dump();
}
}
