// What the collection holds and is worth: entries in use and deleted, the
// value total and average, and counts and value by decade, year, artist and
// (at the higher levels) label, type and location.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolbox/toolbox.h"

namespace vellora::toolbox {

// One group of a breakdown: its name, the entries in use in it and the sum
// of their values.
struct Tally {
  std::string name;
  uint64_t count = 0;
  double value = 0;
};

struct Breakdown {
  std::string title;          // "BY ARTIST", "BY " and the catalog's label
  std::string csvName;        // "artist" and so on
  std::vector<Tally> groups;  // at most kTopGroups for the named ones
  // Groups beyond the top ones, taken together (count 0 when none).
  uint64_t moreGroups = 0;
  Tally rest;
};

// The named breakdowns (artist, label, type, location) show their largest
// groups only.
constexpr size_t kTopGroups = 20;

struct Statistics {
  uint64_t records = 0;  // whole records of the data file
  uint64_t inUse = 0, deleted = 0;
  uint64_t otherStatus = 0;  // status neither 0, 2 nor 9
  double valueTotal = 0;     // over the entries in use
  uint64_t withValue = 0;    // entries in use whose value is above 0
  uint64_t onLoan = 0;       // entries in use on loan, and of them
  uint64_t overdue = 0;      // those whose due date has passed
  double average() const { return inUse ? valueTotal / static_cast<double>(inUse) : 0; }
  // By decade, by year, by artist; then by label and type (ADVANCED and up)
  // and by location (PROFESSIONAL).
  std::vector<Breakdown> breakdowns;
};

// A year as the year field holds it: four digits, blanks around them
// allowed; otherwise -1.
int YearOf(std::string_view yearField);

// Reads the data file(s) once, in pieces shared among threads. Values are
// read as the reports read them: the number the text begins with.
Statistics GatherStatistics(const Catalog& c);

// The figures as aligned text lines, and as CSV (section,group,entries,
// value; UTF-8, LF line ends).
std::vector<std::string> StatisticsText(const Catalog& c, const Statistics& s);
std::string StatisticsCsv(const Statistics& s);
// An amount with two decimals.
std::string Amount(double v);

}  // namespace vellora::toolbox
