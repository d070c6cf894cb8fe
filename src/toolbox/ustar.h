// ustar archives as the snapshots use them: each member a 512-byte header
// and its bytes padded with zero bytes to a multiple of 512; two zero blocks
// end the archive.
//
// Header, 512 bytes; numbers are octal ASCII digits ended by a NUL (the
// checksum by a NUL and a blank); unused fields are zero bytes:
//   OFFSET SIZE CONTENT
//   0      100  member name
//   100    8    mode
//   108    8    owner's user id (0)
//   116    8    owner's group id (0)
//   124    12   size in bytes
//   136    12   time of the last change, seconds since 1970
//   148    8    checksum: the sum of the header's bytes, this field counted
//               as eight blanks
//   156    1    type: '0' (or a zero byte) for a regular file
//   157    100  name linked to (unused)
//   257    6    magic "ustar" and a zero byte
//   263    2    version "00"
//   265    247  owner names, device numbers, name prefix (unused)
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "storage/codec.h"

namespace vellora::toolbox::ustar {

constexpr size_t kBlockSize = 512;
using Block = std::array<uint8_t, kBlockSize>;

namespace header {
constexpr storage::Field kName{0, 100};
constexpr storage::Field kMode{100, 8};
constexpr storage::Field kUid{108, 8};
constexpr storage::Field kGid{116, 8};
constexpr storage::Field kSize{124, 12};
constexpr storage::Field kMtime{136, 12};
constexpr storage::Field kChecksum{148, 8};
constexpr storage::Field kType{156, 1};
constexpr storage::Field kMagic{257, 6};
constexpr storage::Field kVersion{263, 2};
constexpr uint8_t kRegularFile = '0';
}  // namespace header

// A size must fit the eleven octal digits of its field.
constexpr uint64_t kMaxMemberSize = uint64_t{1} << 33;

// The zero bytes that follow a member of `size` bytes.
constexpr uint64_t PaddingOf(uint64_t size) {
  return (kBlockSize - size % kBlockSize) % kBlockSize;
}

struct Header {
  std::string name;  // at most 100 bytes
  uint32_t mode = 0644;
  uint64_t size = 0;  // below kMaxMemberSize
  int64_t mtime = 0;

  Block Encode() const;
  // False for a block that is no header of a regular file: a wrong
  // checksum or magic, another type, a number that does not read.
  static bool Decode(const Block& block, Header& out);
};

// Whether the block is all zero bytes, as the two that end an archive are.
bool IsEndBlock(const Block& block);

// Reads an archive from a descriptor, member by member, in order.
class Reader {
 public:
  enum class Status {
    kMember,   // a member's header was read
    kEnd,      // the end blocks
    kCut,      // the file ends before its end blocks, or inside a member
    kDamaged,  // a block that is no header
    kError,    // a read failed; errno says why
  };
  explicit Reader(int fd) : fd_(fd) {}

  // The next member's header, passing over what is left of the member
  // before it.
  Status Next(Header& h);
  // The member's bytes in pieces of at most `chunk` bytes, then its
  // padding; `piece` may stop the reading by returning false (kError then
  // comes back with errno as `piece` left it).
  Status ReadData(std::vector<uint8_t>& buffer,
                  const std::function<bool(std::span<const uint8_t>)>& piece);
  // Passes over the member's bytes and padding without reading them; kCut
  // when the file ends before they do.
  Status PassData();
  // Bytes of the archive read so far.
  uint64_t position() const { return position_; }

 private:
  // Reads exactly n bytes; kCut at the end of the file.
  Status ReadExactly(uint8_t* out, size_t n);
  int fd_;
  uint64_t position_ = 0;
  uint64_t left_ = 0;  // bytes of the current member and its padding not yet read
  uint64_t size_ = 0;  // of the current member
};

// Writes an archive to a descriptor, member by member.
class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  // Each returns false with errno set when a write fails.
  bool Begin(const Header& h);
  bool Write(std::span<const uint8_t> bytes);
  // Pads the member begun last to a whole block.
  bool EndMember();
  // The two end blocks.
  bool Finish();

 private:
  bool WriteAll(const uint8_t* p, size_t n);
  int fd_;
  uint64_t written_ = 0;  // of the current member
};

}  // namespace vellora::toolbox::ustar
