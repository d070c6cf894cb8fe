// The processors the program may run on.
#pragma once

namespace vellora {

// The processors this process may run on (fewer than the machine has when
// it is held to some of them, as in a container), at least 1: what the work
// shared among threads is sized by.
unsigned UsableProcessors();

}  // namespace vellora
