// A match of a search or a listing and the keys that go on from it: the
// ShowMatch, RedisplayMatch, ContinueSearch and StepBackSearch entry points.
#pragma once

#include "session/flow.h"

namespace vellora {
void RegisterMatchEntries(HandlerTable& table);
}
