// Command-line options.
#include "app/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

namespace vellora {

bool ParseOptions(int argc, char** argv, const std::string&, ProgramOptions& o,
                  std::string& error, bool allowRest) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& into) {
      std::string::size_type eq = a.find('=');
      if (eq != std::string::npos && a.rfind("--", 0) == 0) {
        into = a.substr(eq + 1);
        return true;
      }
      if (i + 1 >= argc) {
        error = a + " needs a value";
        return false;
      }
      into = argv[++i];
      return true;
    };
    std::string name = a.substr(0, a.find('='));
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (name == "--dir" || a == "-C") {
      if (!value(o.dir)) return false;
    } else if (name == "--drive") {
      std::string v;
      if (!value(v)) return false;
      if (v.size() < 3 || v[1] != '=' || !std::isalpha(static_cast<unsigned char>(v[0]))) {
        error = "--drive wants LETTER=DIR, for example --drive A=/media/floppy";
        return false;
      }
      o.drives[static_cast<char>(std::toupper(static_cast<unsigned char>(v[0])))] = v.substr(2);
    } else if (name == "--printer") {
      if (!value(o.printerFile)) return false;
    } else if (name == "--print-command") {
      if (!value(o.printerCommand)) return false;
    } else if (name == "--print-timeout") {
      std::string v;
      if (!value(v)) return false;
      char* end = nullptr;
      errno = 0;
      long seconds = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || errno || seconds < 1 || seconds > 86400) {
        error = "--print-timeout wants a whole number of seconds from 1 to 86400";
        return false;
      }
      o.printTimeout = static_cast<int>(seconds);
    } else if (allowRest) {
      o.rest.push_back(a);
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  return true;
}

bool CheckCatalogDirectory(const ProgramOptions& o, std::string& error) {
  struct stat st;
  if (::stat(o.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = "the catalog directory " + o.dir + " does not exist";
    return false;
  }
  return true;
}

std::string UsageText(const std::string& program) {
  return "usage: " + program +
         " [options]\n"
         "  --dir DIR              the catalog directory (default: the current one)\n"
         "  --drive A=DIR          names beginning with A: live in DIR\n"
         "  --printer FILE         print jobs are appended to FILE\n"
         "  --print-command \"CMD\"  each print job is piped to CMD (run without a shell)\n"
         "                         default: lp when installed, else PRINTER.TXT in DIR\n"
         "  --print-timeout SECONDS\n"
         "                         each print job's time limit (default 30); a job\n"
         "                         that runs out of time is kept in UNSENT-PRINT.TXT\n"
         "  --help, --version\n";
}

std::string VersionText() { return "0.1.0"; }

std::string UnsentPrintPath(const std::string& dir) { return dir + "/UNSENT-PRINT.TXT"; }

PrinterDestination ChoosePrinter(const ProgramOptions& o) {
  PrinterDestination d;
  if (!o.printerFile.empty()) {
    d.kind = PrinterDestination::Kind::File;
    d.path = o.printerFile;
  } else if (!o.printerCommand.empty()) {
    d.kind = PrinterDestination::Kind::Command;
    d.argv = SplitCommand(o.printerCommand);
  } else {
    d = DefaultPrinterDestination(o.dir);
  }
  d.timeoutSeconds = o.printTimeout;
  d.unsentPath = UnsentPrintPath(o.dir);
  return d;
}

std::string ProgramDirectory() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::vector<std::string> PassThroughArguments(const std::string& program,
                                              const ProgramOptions& o) {
  std::vector<std::string> args{program, "--dir", o.dir};
  for (const auto& [letter, dir] : o.drives) args.push_back("--drive=" + std::string(1, letter) + "=" + dir);
  if (!o.printerFile.empty()) args.push_back("--printer=" + o.printerFile);
  if (!o.printerCommand.empty()) args.push_back("--print-command=" + o.printerCommand);
  if (o.printTimeout != kDefaultPrintTimeoutSeconds)
    args.push_back("--print-timeout=" + std::to_string(o.printTimeout));
  return args;
}

int StartInPlace(const std::string& self, const std::string& program, const ProgramOptions& opts) {
  std::vector<std::string> args = PassThroughArguments(program, opts);
  std::vector<char*> cargs;
  for (std::string& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  ::execv(program.c_str(), cargs.data());
  std::cerr << self << ": cannot start " << program << ": " << std::strerror(errno) << "\n";
  return 1;
}

PathResolver MakeResolver(const ProgramOptions& opts) {
  PathResolver paths(opts.dir);
  for (const auto& [letter, dir] : opts.drives) paths.MapDrive(letter, dir);
  return paths;
}

std::string SaveUnsentPrintJob(const Printer& printer, const std::string& dir) {
  if (printer.pending().empty()) return {};
  std::string path = UnsentPrintPath(dir);
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << printer.pending();
  return out ? path : std::string();
}

}  // namespace vellora
