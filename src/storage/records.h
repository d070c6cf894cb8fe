// The settings records and the catalog's control records as values. Each
// Decode reads the fields of a record; each EncodeInto writes them into the
// record as it was read, so the bytes a record type does not interpret keep
// what was stored. Numbers kept as MBF doubles or singles are held as their
// stored bytes: what was decoded encodes to the same bytes, and only a value
// set anew is written in its standard form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/files.h"

namespace vellora::storage {

// Settings record 1: the colours of all screens and the catalog file name.
struct ColoursRecord {
  int foreground = 0;
  int background = 0;
  std::string catalogFileName;  // the 14 stored bytes, blanks included

  static ColoursRecord Decode(std::span<const uint8_t> rec);
  void EncodeInto(std::span<uint8_t> rec) const;
  // The catalog file a start-up opens: the stored name, or MUSIC.DAT when
  // its first character is below "0" (a new settings file holds zero bytes).
  std::string StartupFileName() const;
};

// Settings record 2: the indexing flag and the launch marker.
struct FlagsRecord {
  int indexingFlag = 0;  // 1 = the indexes are in use
  int launchMarker = 0;

  bool indexingOn() const { return indexingFlag == 1; }
  static FlagsRecord Decode(std::span<const uint8_t> rec);
  void EncodeInto(std::span<uint8_t> rec) const;
};

// Control record 1: the level code and the entry count.
struct CountsRecord {
  int levelCode = 0;

  double entryCount() const;
  void setEntryCount(double count);
  static CountsRecord Decode(std::span<const uint8_t> rec);
  void EncodeInto(std::span<uint8_t> rec) const;

 private:
  std::array<uint8_t, 8> entryCount_{};
};

// Control record 5: the newest entry, the tail of the creation chain.
struct NewestRecord {
  // As stored; a start-up reads a value below 1 as 1.
  double newestEntry() const;
  // Sets the single and the four blanks after it in the 8-byte area.
  void setNewestEntry(double entry);
  static NewestRecord Decode(std::span<const uint8_t> rec);
  void EncodeInto(std::span<uint8_t> rec) const;

 private:
  std::array<uint8_t, 8> area_{};  // bytes 2-9
};

// The custom field labels: control record 2 (note), records 7-15 (the nine
// page-2 fields) and record 3 (location), in this order, which is also the
// order they are read in and the order of the shell's label table.
namespace labels {
constexpr int kCount = 11;
// The control record that holds label i.
int RecordOf(int i);
// Label i from its record: the stored text cut to its width (record 14
// widened by a blank to its default's 15 columns), or nothing when the
// area's first byte is below 32 and the default label applies.
std::optional<std::string> Decode(int i, std::span<const uint8_t> rec);
// The characters label i keeps: 4 for the note, 8 for the location and
// 6, 8, 5, 4, 13, 14, 5, 14, 10 for records 7 to 15.
int Width(int i);
// Writes label i into its record as read: a custom label cut to its width
// and padded with blanks over the bytes the label owns (bytes 10-13 of
// record 2, 2-9 of record 3, the whole of records 7-15); nothing (the
// default label) as zero bytes there. A blank is a custom label, so the
// default is never written as blanks. Every other byte keeps what was read.
void EncodeInto(int i, const std::optional<std::string>& label, std::span<uint8_t> rec);
}  // namespace labels

// Reads the eleven label records through handle 3, which holds the control
// file; an absent label means the default.
std::array<std::optional<std::string>, labels::kCount> ReadCustomLabels(Files& files);

// A stored count as a whole number from 0 to the highest entry number:
// not-a-number and negatives give 0, fractions are dropped, larger counts
// give the highest entry number (the catalog is full).
double ScreenedCount(double stored);

}  // namespace vellora::storage
