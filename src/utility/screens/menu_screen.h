// The utilities program's menu: the current catalog and its index state,
// the functions by number and letter, and the line each leaves behind.
#pragma once

#include <string>

#include "utility/screens/frame.h"

namespace vellora::toolbox {

class MenuScreen {
 public:
  explicit MenuScreen(Frame& f) : f_(f) {}

  // Runs the menu until the user returns to the catalog; false when the
  // catalog is in use by another program and nothing was done.
  bool Run();

  // The catalog found in use when Run gave false.
  const std::string& refusedCatalog() const { return refused_; }

 private:
  Frame& f_;
  std::string refused_;
};

}  // namespace vellora::toolbox
