// The platform services and the session of one run of the program over a
// catalog directory, on whatever frontend a test gives it: the harness's
// scripted keyboard, or a recorder of a test's own.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit_holder.h"
#include "harness/processes.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/frontend.h"
#include "platform/keyboard.h"
#include "platform/printer.h"

namespace vellora {
struct Session;
}

namespace vellora::test {

struct RigOptions {
  int pageCount = kMaxPages;
  // Catalog directory; a fresh temporary one (removed at the end) when empty.
  std::string dir;
  std::string prefix = "vellora";  // of the temporary directory's name
};

class SessionRig {
 public:
  SessionRig(Frontend& frontend, RigOptions options = {});
  ~SessionRig();
  SessionRig(const SessionRig&) = delete;
  SessionRig& operator=(const SessionRig&) = delete;

  Session& session() { return *session_; }
  Console& console() { return console_; }
  const Console& console() const { return console_; }
  Keyboard& keyboard() { return keyboard_; }
  PathResolver& paths() { return *paths_; }
  Files& files() { return *files_; }
  Printer& printer() { return *printer_; }
  const Printer& printer() const { return *printer_; }
  const std::filesystem::path& dir() const { return dir_; }

  std::vector<uint8_t> FileBytes(const std::string& name) const;
  void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const;

 private:
  std::optional<TempDir> own_;
  std::filesystem::path dir_;
  Console console_;
  Keyboard keyboard_;
  std::unique_ptr<PathResolver> paths_;
  std::unique_ptr<Files> files_;
  std::unique_ptr<Printer> printer_;
  KitPtr kit_;
  std::unique_ptr<Session> session_;
};

}  // namespace vellora::test
