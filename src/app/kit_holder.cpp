// The session's index kit.
#include "app/kit_holder.h"

#include "storage/ndx.h"

namespace vellora {
void KitDeleter::operator()(ndx::Kit* kit) const { delete kit; }
KitPtr MakeKit() { return KitPtr(new ndx::Kit()); }
}  // namespace vellora
