// Running a command on the current catalog under its lock.
#include "utility/cli/catalog_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>

#include "platform/cp437.h"
#include "platform/error.h"
#include "storage/catalog_lock.h"
#include "storage/index_set.h"
#include "storage/restore_set.h"
#include "toolbox/backup.h"

namespace vellora::toolbox {

void Message(std::string_view text) {
  std::fputs((std::string(kProgramName) + ": " + Printable(text) + "\n").c_str(), stderr);
}

std::string FailureText(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "out of memory";
  return e.what();
}

void TerminalLine::Show(std::string_view text) {
  const std::string line =
      "\r" + std::string(text) + std::string(width_ > text.size() ? width_ - text.size() : 0, ' ');
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
  width_ = text.size();
}

void TerminalLine::Clear() {
  if (width_ == 0) return;
  std::fputs(("\r" + std::string(width_, ' ') + "\r").c_str(), out_);
  std::fflush(out_);
  width_ = 0;
}

void TerminalLine::End() {
  std::fputc('\n', out_);
  std::fflush(out_);
  width_ = 0;
}

Progress TerminalProgress() {
  if (!::isatty(STDERR_FILENO)) return nullptr;
  struct State {
    ProgressLine rate;
    TerminalLine line{stderr};
  };
  auto state = std::make_shared<State>();
  return [state](uint64_t done, uint64_t total) {
    if (!state->rate.Due(done, total)) return;
    state->line.Show(state->rate.Text(done, total));
    if (done == total) state->line.End();
  };
}

namespace {

using Words = CatalogAccess::Words;

std::string ErrorText(const PlatformError& e) {
  return std::string(e.what()) +
         (e.code() == err::kDiskNotReady ? " (the drive is not ready; see --drive)" : "");
}

// The text of the failure being handled: a platform error as its code's
// text, anything else as FailureText says it.
std::string CaughtText() {
  try {
    throw;
  } catch (const PlatformError& e) {
    return ErrorText(e);
  } catch (const std::exception& e) {
    return FailureText(e);
  }
}

// Why the catalog cannot be used, in the command's words.
std::string MissingText(Words words, const Catalog& c) {
  const storage::CatalogNames& n = c.names();
  if (words == Words::kReport)
    return n.catalogFileName + ": no such catalog file (" + c.Path(n.catalogFileName) + ")";
  return "the catalog " + Cp437ToUtf8(n.catalogName) + " does not exist (no " +
         Cp437ToUtf8(n.catalogFileName) + "); nothing was written";
}

std::string InUseText(Words words, const Catalog& c) {
  if (words == Words::kReport) return storage::CatalogInUseText(c.names());
  return "the catalog " + Cp437ToUtf8(c.names().catalogName) + " is in use by another program";
}

std::string OpenFailedText(Words words, const std::string& why) {
  return words == Words::kReport ? why : "cannot open the catalog: " + Cp437ToUtf8(why);
}

}  // namespace

int RunOnCatalog(const PathResolver& paths, const CatalogAccess& access,
                 const std::function<int(const Catalog&)>& command) {
  Catalog c;
  storage::CatalogLock lock;
  try {
    c = access.catalogFileName.empty() ? OpenCurrentCatalog(paths)
                                       : OpenNamedCatalog(paths, access.catalogFileName);
    struct stat st;
    if (access.needsDataFile && ::stat(c.Path(c.names().catalogFileName).c_str(), &st) != 0) {
      Message(MissingText(access.words, c));
      return access.refusal;
    }
    if (access.refuseFirst) {
      if (const std::string why = access.refuseFirst(c); !why.empty()) {
        Message(why);
        return access.refusal;
      }
    }
    if (access.lock && !(access.readOnly ? lock.AcquireForReading(paths, c.names())
                                         : lock.Acquire(paths, c.names()))) {
      Message(InUseText(access.words, c));
      return access.refusal;
    }
    // A command that only reads settles what a stopped program left only
    // where the catalog takes changes; on a read-only medium it writes
    // nothing.
    const bool settles = access.lock && (!access.readOnly || lock.writable());
    // A restore stopped after it committed is finished first; when it put
    // back the settings file, they may name another catalog.
    if (settles && storage::SettleRestore(paths, c.names())) {
      c = access.catalogFileName.empty() ? OpenCurrentCatalog(paths)
                                         : OpenNamedCatalog(paths, access.catalogFileName);
      if (!lock.Acquire(paths, c.names())) {
        Message(InUseText(access.words, c));
        return access.refusal;
      }
    }
    // Then a rebuild's switch, and an import stopped half-way is undone.
    if (settles) storage::SettleCatalog(paths, c.names());
    if (settles) SweepSnapshotTemporaries(c);
  } catch (const std::exception&) {
    Message(OpenFailedText(access.words, CaughtText()));
    return access.refusal;
  }
  try {
    return command(c);
  } catch (const std::exception&) {
    Message(CaughtText());
  }
  return access.refusal;
}

int RunOnCatalogs(const PathResolver& paths, const CatalogAccess& access,
                  const std::vector<std::string>& catalogFileNames,
                  const std::function<int(std::span<const Catalog>)>& command) {
  // The distinct catalogs first, before any is locked: two names of one
  // catalog would otherwise find it held by this very command.
  std::vector<std::string> files;
  try {
    if (!catalogFileNames.empty())
      for (const Catalog& c : OpenCatalogs(paths, catalogFileNames))
        files.push_back(c.names().catalogFileName);
  } catch (const std::exception&) {
    Message(OpenFailedText(access.words, CaughtText()));
    return access.refusal;
  }
  if (files.empty()) files.emplace_back();  // the current catalog
  // Each catalog is held while the next is taken, and all of them while
  // the command runs.
  std::vector<Catalog> held;
  std::function<int(size_t)> take = [&](size_t i) {
    if (i == files.size()) return command(held);
    CatalogAccess one = access;
    one.catalogFileName = files[i];
    return RunOnCatalog(paths, one, [&](const Catalog& c) {
      held.push_back(c);
      return take(i + 1);
    });
  };
  return take(0);
}

}  // namespace vellora::toolbox
