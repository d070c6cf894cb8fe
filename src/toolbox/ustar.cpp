// ustar headers, and reading and writing archives.
#include "toolbox/ustar.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vellora::toolbox::ustar {

namespace {

using storage::Field;

uint8_t* At(Block& b, Field f) { return b.data() + f.offset; }
const uint8_t* At(const Block& b, Field f) { return b.data() + f.offset; }

// width - 1 octal digits and a zero byte; v must fit them.
void PutOctal(Block& b, Field f, uint64_t v) {
  uint8_t* p = At(b, f);
  // Fills from the last digit back, and i starts at width - 2 to leave the final byte for the
  // zero. Mode 0644 in an 8-byte field becomes "0000644" and a zero byte; higher digits that do
  // not fit would be dropped silently.
  for (int i = f.width - 1; i-- > 0; v >>= 3) p[i] = static_cast<uint8_t>('0' + (v & 7));
  p[f.width - 1] = 0;
}

// Octal digits, blanks before them and blanks or zero bytes after.
bool GetOctal(const Block& b, Field f, uint64_t& v) {
  const uint8_t* p = At(b, f);
  v = 0;
  int i = 0;
  while (i < f.width && p[i] == ' ') ++i;
  bool any = false;
  for (; i < f.width && p[i] >= '0' && p[i] <= '7'; ++i) {
    // Another digit would shift the top bits out of v.
    if (v > (UINT64_MAX >> 3)) return false;
    v = v * 8 + static_cast<uint64_t>(p[i] - '0');
    any = true;
  }
  for (; i < f.width; ++i)
    if (p[i] != ' ' && p[i] != 0) return false;
  // A field with no digit at all, blank or all zero bytes, does not count as the number 0.
  return any;
}

unsigned Checksum(const Block& b) {
  unsigned sum = 0;
  for (size_t i = 0; i < kBlockSize; ++i) {
    const bool inField = i >= size_t(header::kChecksum.offset) &&
                         i < size_t(header::kChecksum.offset + header::kChecksum.width);
    // Counting the field as blanks gives the same sum before the checksum is stored and after, so
    // Encode and Decode can share this function.
    sum += inField ? ' ' : b[i];
  }
  return sum;
}

}  // namespace

Block Header::Encode() const {
  Block b{};
  // A name of exactly 100 bytes fills the field with no zero byte after it; a longer one is cut.
  std::memcpy(At(b, header::kName), name.data(),
              std::min<size_t>(name.size(), size_t(header::kName.width)));
  PutOctal(b, header::kMode, mode & 07777);
  PutOctal(b, header::kUid, 0);
  PutOctal(b, header::kGid, 0);
  PutOctal(b, header::kSize, size);
  // A time before 1970 is stored as 0, since the cast would turn a negative value into a huge one.
  PutOctal(b, header::kMtime, static_cast<uint64_t>(std::max<int64_t>(mtime, 0)));
  *At(b, header::kType) = header::kRegularFile;
  std::memcpy(At(b, header::kMagic), "ustar", 6);
  std::memcpy(At(b, header::kVersion), "00", 2);
  // Six digits, a zero byte and a blank, as tar writes it.
  char sum[8];
  // Must come after all other fields are set, as the sum covers them. The largest possible sum,
  // below 512 * 255 = 130560 (octal 377000), fits six digits.
  std::snprintf(sum, sizeof sum, "%06o", Checksum(b));
  std::memcpy(At(b, header::kChecksum), sum, 7);
  At(b, header::kChecksum)[7] = ' ';
  return b;
}

bool Header::Decode(const Block& b, Header& out) {
  uint64_t stored = 0, size = 0, mode = 0, mtime = 0;
  if (!GetOctal(b, header::kChecksum, stored) || stored != Checksum(b)) return false;
  // Only the five letters are compared, so the byte after them may differ from what Encode writes.
  if (std::memcmp(At(b, header::kMagic), "ustar", 5) != 0) return false;
  const uint8_t type = *At(b, header::kType);
  if (type != header::kRegularFile && type != 0) return false;
  if (!GetOctal(b, header::kSize, size)) return false;
  // A mode or time that does not read is no reason to refuse the member.
  if (!GetOctal(b, header::kMode, mode)) mode = 0644;
  if (!GetOctal(b, header::kMtime, mtime)) mtime = 0;
  const char* name = reinterpret_cast<const char*>(At(b, header::kName));
  // Stops at the field's width, because a full-length name has no zero byte.
  out.name.assign(name, strnlen(name, size_t(header::kName.width)));
  out.size = size;
  out.mode = static_cast<uint32_t>(mode & 07777);
  out.mtime = static_cast<int64_t>(std::min<uint64_t>(mtime, INT64_MAX));
  return true;
}

bool IsEndBlock(const Block& b) {
  return std::all_of(b.begin(), b.end(), [](uint8_t c) { return c == 0; });
}

Reader::Status Reader::ReadExactly(uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd_, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Status::kError;
    if (r == 0) return Status::kCut;
    got += static_cast<size_t>(r);
    position_ += static_cast<uint64_t>(r);
  }
  return Status::kMember;
}

// Ends at the first zero block without reading the second. A file that stops where a header should
// begin gives kCut, not kEnd. h is changed only when kMember comes back.
Reader::Status Reader::Next(Header& h) {
  std::vector<uint8_t> skip;
  if (left_ > 0) {
    if (Status s = ReadData(skip, nullptr); s != Status::kMember) return s;
  }
  Block b;
  if (Status s = ReadExactly(b.data(), b.size()); s != Status::kMember) return s;
  if (IsEndBlock(b)) return Status::kEnd;
  if (!Header::Decode(b, h)) return Status::kDamaged;
  size_ = h.size;
  // A member of 1000 bytes leaves 1024 to read, 24 of them padding.
  left_ = h.size + PaddingOf(h.size);
  return Status::kMember;
}

Reader::Status Reader::ReadData(std::vector<uint8_t>& buffer,
                                const std::function<bool(std::span<const uint8_t>)>& piece) {
  if (buffer.empty()) buffer.resize(1 << 20);
  const uint64_t total = size_ + PaddingOf(size_);
  while (left_ > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left_, buffer.size()));
    if (Status s = ReadExactly(buffer.data(), want); s != Status::kMember) return s;
    const uint64_t offset = total - left_;
    // Keeps padding from reaching piece. With size 1000 and a 600-byte buffer, the second read
    // takes 424 bytes at offset 600, of which 400 are useful.
    const size_t useful =
        offset >= size_ ? 0 : static_cast<size_t>(std::min<uint64_t>(want, size_ - offset));
    // Counted before piece runs, so after a stop Next still passes over exactly what remains.
    left_ -= want;
    if (piece && useful > 0 && !piece({buffer.data(), useful})) return Status::kError;
  }
  return Status::kMember;
}

Reader::Status Reader::PassData() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Status::kError;
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return Status::kError;
  // Checked first because lseek moves past the end of a file without failing. The descriptor must
  // be seekable; a pipe gives kError.
  if (uint64_t(at) + left_ > uint64_t(st.st_size)) return Status::kCut;
  if (::lseek(fd_, off_t(left_), SEEK_CUR) < 0) return Status::kError;
  position_ += left_;
  left_ = 0;
  return Status::kMember;
}

bool Writer::WriteAll(const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write that returns 0 sets no errno, so one is supplied for the caller to report.
      if (w == 0) errno = ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The header goes out before the data, so h.size must be final here and the Write calls that
// follow must add up to it; a reader finds the next header by that size.
bool Writer::Begin(const Header& h) {
  written_ = 0;
  const Block b = h.Encode();
  return WriteAll(b.data(), b.size());
}

bool Writer::Write(std::span<const uint8_t> bytes) {
  written_ += bytes.size();
  return WriteAll(bytes.data(), bytes.size());
}

bool Writer::EndMember() {
  static const Block zero{};
  // Padding is at most 511 bytes, so one zero block is enough; after a whole number of blocks, or
  // an empty member, nothing is written.
  return WriteAll(zero.data(), static_cast<size_t>(PaddingOf(written_)));
}

bool Writer::Finish() {
  static const Block zero{};
  return WriteAll(zero.data(), zero.size()) && WriteAll(zero.data(), zero.size());
}

}  // namespace vellora::toolbox::ustar
