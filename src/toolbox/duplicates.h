// Entries that hold the same record twice: entries in use sharing a
// catalog number, and entries in use with the same title and artist once
// case, blanks and punctuation are ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "toolbox/toolbox.h"

namespace vellora::toolbox {

struct DuplicateGroup {
  std::vector<uint32_t> entries;  // in entry-number order
};

struct DuplicatesReport {
  uint64_t inUse = 0;
  std::vector<DuplicateGroup> sameNumber;       // by first entry
  std::vector<DuplicateGroup> sameTitleArtist;  // by first entry
};

// The comparison keys: catalog number without surrounding blanks and with
// letters in upper case (empty for none); title and artist with only their
// letters and digits, letters in upper case (empty when the title has none).
std::string NumberKey(std::string_view catalogNumber);
std::string TitleArtistKey(std::string_view title, std::string_view artist);
// One byte of a title or artist as the keys compare it: letters in upper
// case, digits and codes from 128 on as they are; 0 for a byte left out
// (blanks, punctuation and control codes).
char FoldedByte(unsigned char byte);

DuplicatesReport FindDuplicates(const Catalog& c, const Progress& progress = nullptr);

// The report as code page 437 text lines: each group with its entry numbers
// and every field each entry holds, under the catalog's own labels.
std::vector<std::string> DuplicatesLines(const Catalog& c, const DuplicatesReport& r);
// The same lines one at a time, for a report too large to hold whole.
void EachDuplicatesLine(const Catalog& c, const DuplicatesReport& r,
                        const std::function<void(std::string)>& line);
// The report as UTF-8 text with line ends, handed to `sink` piece by piece
// in order; formed on several threads.
void WriteDuplicatesText(const Catalog& c, const DuplicatesReport& r,
                         const std::function<void(std::string_view)>& sink);

// Where the report goes by default: NAME-DUPLICATES.DOC beside the catalog.
std::string DefaultDuplicatesName(const Catalog& c);

}  // namespace vellora::toolbox
