// The session's index kit.
#include "app/kit_holder.h"

namespace vellora {
void KitDeleter::operator()(ndx::Kit*) const {}
KitPtr MakeKit() { return KitPtr(nullptr); }
}  // namespace vellora
