// Loading an entry onto form page 1 (and its other pages' cells), which the
// form, the search and the reports all do, with the helpers that go with it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vellora {

struct Session;
struct FieldDef;

// Loads entry n into the cells and page 1 of the screen, sets the field
// texts, the loaded keys and currentEntry, and adds its value to the total
// unless the caller counted it already (`addToTotal` false).
// The load takes one key typed ahead and drops it; Esc hands over to the
// start-up pass (Handover). `takesKey` false shows again an entry whose
// load has had its key already.
void LoadEntry(Session& s, double n, bool addToTotal = true, bool takesKey = true);
// The same from its second step on, for a caller that has read the data
// file's record n itself.
void LoadEntryFromRecord(Session& s, double n, bool addToTotal = true, bool takesKey = true);
// The text of field f as loading sets it, from the whole record `rec` of
// the field's file: every character FilterLoaded does not keep is a blank.
void LoadedText(const FieldDef& f, std::span<const uint8_t> rec, std::string& text);
// The same into the field's width of bytes at `text`; returns whether every
// character is plain ASCII (32-126).
bool LoadedText(const FieldDef& f, std::span<const uint8_t> rec, char* text);

// Moves currentEntry past the entries in use, counting them into
// entryCount, so a new entry lands in the first free record. When no
// number is left (the catalog is full) tells the user and hands over to
// the main menu.
void FindFreeEntry(Session& s);

// The number a text begins with after leading blanks (sign, digits, point,
// fraction), or 0.
double NumericValue(std::string_view text);
// Codes 32-175 and 224-253 pass; every other code becomes a blank.
uint8_t FilterLoaded(uint8_t ch);

}  // namespace vellora
