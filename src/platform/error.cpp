// Error codes: the exception type and the errno mapping.
#include "platform/error.h"

#include <cerrno>
#include <cstring>

namespace vellora {

// Failures become one exception carrying a numeric code and a message composed up front, so what()
// has only to return it. Code 53 with detail "x" reads "error 53: x". System failures are first
// translated from errno, then raised the same way with the path and system text as detail.
PlatformError::PlatformError(int code, std::string detail)
    : code_(code), detail_(std::move(detail)) {
  what_ = "error " + std::to_string(code_);
  if (!detail_.empty()) what_ += ": " + detail_;
}

void Raise(int code, std::string detail) { throw PlatformError(code, std::move(detail)); }

int CodeForErrno(int e, bool pathMissing) {
  switch (e) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return err::kDiskFull;
    case EACCES:
    case EROFS:
    case EPERM: return err::kWriteProtected;
    // `pathMissing` matters for ENOENT alone; the caller must find out whether the directory
    // exists.
    case ENOENT: return pathMissing ? err::kPathNotFound : err::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ: return err::kBadFileName;
    case EIO: return err::kMediaError;
    case EMFILE:
    case ENFILE: return err::kTooManyFiles;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return err::kDiskNotReady;
    case EISDIR:
    case ELOOP:
    case EBUSY:
    default: return err::kPathFileAccess;
  }
}

void RaiseErrno(int e, const std::string& path, bool pathMissing) {
  Raise(CodeForErrno(e, pathMissing), path + ": " + std::strerror(e));
}

}  // namespace vellora
