// One run's platform services and session.
#include "harness/session_rig.h"

#include <fstream>

#include "session/session.h"

namespace vellora::test {

// Picks the catalog directory, then builds the services from the bottom up: paths, files over the
// paths, a printer writing to PRINTER.TXT in that directory, the kit, and last the session, which
// is handed all of them. A temporary directory is made only when the options name none.
SessionRig::SessionRig(Frontend& frontend, RigOptions options)
    : console_(options.pageCount), keyboard_(frontend, console_) {
  if (options.dir.empty()) {
    own_.emplace(options.prefix);
    dir_ = own_->path;
  } else {
    dir_ = options.dir;
  }
  console_.SetFrontend(&frontend);
  paths_ = std::make_unique<PathResolver>(dir_.string());
  files_ = std::make_unique<Files>(*paths_);
  PrinterDestination dest;
  dest.kind = PrinterDestination::Kind::File;
  dest.path = (dir_ / "PRINTER.TXT").string();
  printer_ = std::make_unique<Printer>(dest);
  kit_ = MakeKit();
  session_ = std::make_unique<Session>(
      Platform{console_, keyboard_, *files_, *printer_, *paths_, kit_.get()});
}

// Reset runs against the order of building, so users go before what they use. own_ is the first
// member declared and so is destroyed last, taking the temporary directory with it.
SessionRig::~SessionRig() {
  // The session and its files go before the directory they live in.
  session_.reset();
  kit_.reset();
  printer_.reset();
  files_.reset();
}

std::vector<uint8_t> SessionRig::FileBytes(const std::string& name) const {
  std::ifstream in(dir_ / name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

void SessionRig::WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
  std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vellora::test
