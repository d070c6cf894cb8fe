// The one rule by which both programs write a file a person names (an
// export, a report, a print job, a snapshot), and the one way they make a
// temporary file beside the file it is to replace.
//
// What the name holds decides how it is written:
//   - a regular file, or nothing: the output is written whole to a
//     temporary beside it and renamed over it, so an earlier file stays as
//     it was until the new one is complete; an existing file's mode (and,
//     where the rights allow, its owner) is kept, a new file takes the umask
//     (an output that appends, a print job, goes after what the file holds
//     and is taken back whole when it fails);
//   - a symbolic link: followed to its final target, which is replaced in
//     the same way; the link stays;
//   - a FIFO, a character device, a socket, standard output ("-",
//     /dev/stdout) or another open descriptor (/dev/fd/N): written directly,
//     in order, as `cat > PATH` would;
//   - a directory or a block device: refused.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace vellora {

// A failure of an output: the program's code, and the errno it came from.
class OutputError : public PlatformError {
 public:
  OutputError(int errnoValue, const std::string& path, const std::string& what);
  int sysErrno() const { return errno_; }

 private:
  int errno_;
};

// How a temporary is named: PREFIX, `letters` random letters and digits,
// SUFFIX, in a given folder.
struct TemporaryName {
  std::string prefix;
  std::string suffix;
  int letters = 10;
};

// Makes a new, empty file in `dir` named after `name`, opened O_CREAT |
// O_EXCL | O_NOFOLLOW with `flags` (O_WRONLY or O_RDWR; O_CLOEXEC is added)
// and `mode` (less the umask): nothing another user placed beforehand can be
// opened in its stead, and no one can tell the name in advance. Every
// temporary of both programs is made here. Returns the descriptor and sets
// `temp` to the file's path, or -1 with errno set.
int CreateTemporaryIn(const std::string& dir, const TemporaryName& name, std::string& temp,
                      int flags, mode_t mode);
// The same in the folder of `path`, named PATH.tmp and ten letters.
int CreateTemporaryBeside(const std::string& path, std::string& temp, int flags, mode_t mode);

// The prefix every temporary made beside `path` begins with: PATH.tmp.
std::string TemporaryPrefix(const std::string& path);

// Removes the temporaries CreateTemporaryBeside made beside `path` that a
// stopped program left (never renamed into place); returns how many.
int RemoveTemporariesBeside(const std::string& path);

class OutputFile {
 public:
  enum class Way {
    kReplace,  // written to a temporary, renamed over the target at Commit
    kAppend,   // written after what the target holds, cut back if not committed
    kDirect,   // written straight to the target
  };
  struct Options {
    // The mode a file made new gets, exactly; without it 0666 less the umask.
    std::optional<mode_t> newFileMode;
    // The name belongs to the program (a marker or an intent beside the
    // catalog): whatever is there, a symbolic link included, is replaced
    // itself and never followed or written through.
    bool ownName = false;
    // What is written goes after what a regular file holds already, as
    // print jobs do: written in place, the file cut back to its length when
    // the output is not committed (a new file is made as ever).
    bool append = false;
    // A direct output is opened and written without blocking: a FIFO
    // without a reader fails at once, and a write that would wait gives
    // EAGAIN to the caller, who writes through fd() with a time limit.
    bool nonBlocking = false;
    // How the temporary beside the target is named, where not PATH.tmp and
    // ten letters (the prefix is then a name in the target's folder).
    std::optional<TemporaryName> temporary;
    // Synced to the disk before it is put in place, and its folder after,
    // so that a power cut leaves the old file or the new one whole. Off for
    // a report, which was never synced and is put in place at each wait
    // for a key; a failed write still leaves the old file.
    bool durable = true;
  };

  // Opens `path` for output by the rule above. Raises OutputError: the
  // code of the errno that failed, or 75 (path/file access) for a directory
  // (EISDIR), a block device (ENOTSUP) or a chain of links that does not end.
  explicit OutputFile(const std::string& path) : OutputFile(path, Options{}) {}
  OutputFile(const std::string& path, const Options& options);
  ~OutputFile();  // a temporary not committed is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes all of `bytes`; raises the code of a failed write.
  void Write(std::string_view bytes);
  // Syncs the temporary, gives it the target's mode and renames it over
  // the target (then syncs the folder); a direct output is closed. Raises
  // the code of a failure, after which the target is as it was (a direct
  // output, or one published, keeps what was written).
  void Commit();
  // Puts what is written so far in place of the target at once, for an
  // output a person may look at before it is done (a report while the
  // program waits for a key): the temporary is renamed over the target
  // and written on from there, so from now on a failure leaves the output
  // as far as it got. Nothing to do for a direct output or a second time.
  // Raises as Commit does.
  void Publish();

  Way way() const { return way_; }
  // The file written: the final target of a link, or the name as given.
  const std::string& target() const { return target_; }
  // The descriptor written to (the temporary's, or the direct output's).
  int fd() const { return fd_; }

 private:
  void Open(const Options& options);
  [[noreturn]] void Fail(int errnoValue);

  std::string path_, target_, temp_;
  Way way_ = Way::kReplace;
  int fd_ = -1;
  bool keepMode_ = false;  // set the mode below at Commit
  mode_t mode_ = 0;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool keepOwner_ = false;
  bool published_ = false;
  off_t keptLength_ = 0;  // of an appended file, before the output
  bool durable_ = true;
};

// Writes `bytes` as the whole new content of `path` by the output rule
// (with `options`); raises as OutputFile does.
void WriteWholeFile(const std::string& path, std::string_view bytes,
                    const OutputFile::Options& options = {});

}  // namespace vellora
