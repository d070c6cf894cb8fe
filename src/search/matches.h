// A match of a search or a listing and the keys that go on from it: the
// ShowMatch, RedisplayMatch, ContinueSearch and StepBackSearch entry points.
#pragma once

#include "search/report.h"
#include "session/flow.h"

namespace vellora {

struct Session;

// Whether the search or listing writes its report to a file (DISK or
// LINE - DSK, the file open): no entry it reports waits for the user, so it
// may report them as it passes them, showing only the last one each time
// the screen is looked at.
bool WritesReportFile(const Session& s);
// The same for a search (a scan or an index walk).
bool ReportsInPassing(const Session& s);
// Counts entry n's value and writes its report from its records, without
// showing it or taking a key (the caller takes the keys its load would
// take).
void WriteInPassing(Session& s, double n, const EntryRecords& records);
// WriteInPassing for match n of a search or of the listing in index order;
// a failure leaves the screen as showing the match would leave it.
void ReportInPassing(Session& s, double n, const EntryRecords& records);
// Shows match n, reported in passing, as the search leaves it going on
// from the match: what ShowMatch and ContinueSearch would show.
void ShowPassedMatch(Session& s, double n);

void RegisterMatchEntries(HandlerTable& table);

}  // namespace vellora
