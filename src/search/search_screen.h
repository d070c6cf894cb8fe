// The print/search screen: setting it up, gathering the criteria, the
// sequential scan and the handling of each match, and the end of a search.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "session/search_state.h"
#include "session/flow.h"

namespace vellora {

struct Session;

Next OpenSearchScreen(Session& s);
Next ClearSearchScreen(Session& s);
// F1 while criteria are typed: the help lines of the search screen's keys.
void ShowSearchHelp(Session& s);
Next StartSearch(Session& s);
Next StartDeletedSearch(Session& s);
void GatherCriteria(Session& s);
// Whether the record buffers of entry n pass every criterion in force; reads
// the second and third data files only for entries that passed the pages
// before.
bool EntryPasses(Session& s, uint32_t n, std::span<const uint8_t> page1);
Next ShowMatch(Session& s, double n);
Next RedisplayMatch(Session& s);
Next ContinueSearch(Session& s);
Next StepBackSearch(Session& s);
Next EndSearch(Session& s);

void RegisterSearchScreenEntries(HandlerTable& table);

// The scan's set-up (key line, "SEQUENTIAL SEARCH", the range 1 to the entry
// count) and the scan from its first entry.
void StartScan(Session& s);
Next ContinueScanFromStart(Session& s);
// The handling every entry a search reaches gets: the status check, the
// keyboard poll, the tests, and ShowMatch for a match. Returns true when it
// chose where to go on (`out`), false when the entry is passed over.
bool HandleFoundEntry(Session& s, uint32_t entry, std::span<const uint8_t> rec, Next& out);

// The three tests of a stored field against a criterion.
bool Contains(std::string_view stored, std::string_view criterion);
bool AtLeast(std::string_view stored, float criterion);
bool ChartAtBest(std::string_view stored, float criterion);

}  // namespace vellora
