// The sequential scan of the search: the tests of a stored field against a
// criterion, the test of a whole entry, and the walk through the data file
// (the ContinueScan entry point).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "session/flow.h"

namespace vellora {

struct Session;

// The scan's set-up: the key line, "SEQUENTIAL SEARCH", and the range from
// the first entry to the entry count. ContinueScan then runs it.
void StartScan(Session& s);

// "SEARCHING..." in place of the match notice, once a run, for the first
// entry the search passes over.
void ShowSearching(Session& s);

// The handling every entry a search reaches gets: the status check, the
// keyboard poll, the tests, and ShowMatch for a match. Returns true when it
// chose where to go on (`out`), false when the entry is passed over.
bool HandleFoundEntry(Session& s, uint32_t entry, std::span<const uint8_t> rec, Next& out);

// Whether the record buffers of entry n pass every criterion in force; reads
// the second and third data files only for entries that passed the pages
// before.
bool EntryPasses(Session& s, uint32_t n, std::span<const uint8_t> page1);

// The three tests a criterion may be.
bool Contains(std::string_view stored, std::string_view criterion);
bool AtLeast(std::string_view stored, float criterion);
bool ChartAtBest(std::string_view stored, float criterion);

void RegisterScanEntries(HandlerTable& table);

}  // namespace vellora
