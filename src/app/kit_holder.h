// Creates the index kit the session uses, keeping its type out of headers.
#pragma once

#include <memory>

namespace vellora {
namespace ndx {
class Kit;
}
struct KitDeleter {
  void operator()(ndx::Kit* kit) const;
};
using KitPtr = std::unique_ptr<ndx::Kit, KitDeleter>;
KitPtr MakeKit();
}  // namespace vellora
