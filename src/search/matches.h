// A match of a search or a listing and the keys that go on from it: the
// ShowMatch, RedisplayMatch, ContinueSearch and StepBackSearch entry points.
#pragma once

#include "search/report.h"
#include "session/flow.h"

namespace vellora {

struct Session;

// Whether a scan may report its matches as it passes them, showing only
// the last one each time the screen is looked at: a search that writes its
// report to a file, where no match waits for the user.
bool ReportsInPassing(const Session& s);
// Reports match n of such a scan from its records and counts its value,
// without showing it or taking a key (the scan takes the key its load would
// take).
void ReportInPassing(Session& s, double n, const EntryRecords& records);
// Shows match n, reported in passing, as the search leaves it going on
// from the match: what ShowMatch and ContinueSearch would show.
void ShowPassedMatch(Session& s, double n);

void RegisterMatchEntries(HandlerTable& table);

}  // namespace vellora
