// Command-line options.
#include "app/options.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string_view>

// Written by the build: the version, the licence text and the install
// layout (VELLORA_BIN_TO_UTILITY, VELLORA_UTILITY_TO_BIN).
#include "build_info.h"
#include "platform/error.h"
#include "platform/output_file.h"

namespace vellora {

namespace {

// getopt_long codes of the shared options; the extra ones follow kExtra.
enum : int {
  // The codes of --dir and --help equal their short letters in ":C:h", so both spellings reach the
  // same case. The long-only options start at 256, above any character code.
  kDir = 'C',
  kHelp = 'h',
  kVersion = 256,
  kDrive,
  kPrinter,
  kPrintCommand,
  kPrintTimeout,
  // Extra option i gets the code 512 + i, and subtracting kExtra gives the index back.
  kExtra = 512,
};

const option kShared[] = {
    {"dir", required_argument, nullptr, kDir},
    {"drive", required_argument, nullptr, kDrive},
    {"printer", required_argument, nullptr, kPrinter},
    {"print-command", required_argument, nullptr, kPrintCommand},
    {"print-timeout", required_argument, nullptr, kPrintTimeout},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
};

// Says what was wrong with the long option `arg` (as typed) that getopt_long
// refused: unknown, ambiguous or given a value it does not take.
std::string LongOptionError(const std::string& arg, const std::vector<option>& table) {
  // Cuts out the name between the dashes and the "=": in "--dir=x" the "=" is at 5, so three
  // characters from position 2 give "dir".
  std::string typed =
      arg.substr(2, arg.find('=') == std::string::npos ? std::string::npos : arg.find('=') - 2);
  std::vector<std::string> matches;
  for (const option& o : table) {
    if (!o.name) break;
    std::string name = o.name;
    // An exact name was refused for its value, so this outranks other names that merely begin with
    // it.
    if (name == typed) return "option --" + name + " takes no value";
    if (name.rfind(typed, 0) == 0) matches.push_back("--" + name);
  }
  // Several prefix matches make the abbreviation ambiguous: "--d" fits both --dir and --drive.
  if (matches.size() > 1) {
    std::string list;
    for (const std::string& m : matches) list += (list.empty() ? "" : ", ") + m;
    return "option " + arg.substr(0, arg.find('=')) + " is ambiguous (" + list + ")";
  }
  // A single prefix match is a valid abbreviation, so the value was at fault: "--he=1" reports
  // that --help takes no value.
  if (matches.size() == 1) return "option " + matches[0] + " takes no value";
  return "unknown option " + arg.substr(0, arg.find('='));
}

// Turns a code back into the full long name, so that a message names the whole option even when it
// was abbreviated; empty when no entry has the code.
std::string NameOfCode(int code, const std::vector<option>& table) {
  for (const option& o : table)
    if (o.name && o.val == code) return std::string("--") + o.name;
  return {};
}

}  // namespace

// Writes into `o` as it goes, so after a failure `o` keeps what was read before it. A repeated
// shared option overrides the earlier one, while the extra options are collected in order.
bool ParseOptions(int argc, char** argv, ProgramOptions& o, std::string& error,
                  const std::vector<ExtraOption>& extra) {
  // The entries added below point into the names held by `extra`, which must therefore stay
  // unchanged during the parse.
  std::vector<option> table(std::begin(kShared), std::end(kShared));
  for (size_t i = 0; i < extra.size(); ++i)
    table.push_back({extra[i].name.c_str(),
                     !extra[i].takesValue     ? no_argument
                     : extra[i].valueOptional ? optional_argument
                                              : required_argument,
                     nullptr, kExtra + static_cast<int>(i)});
  // getopt_long finds the end of the table by this zero entry, and the message helpers allow for
  // its null name.
  table.push_back({nullptr, 0, nullptr, 0});

  opterr = 0;  // the callers word the messages
  optind = 0;  // start afresh, also when called again
  for (;;) {
    // The leading colon makes a missing value come back as ':' instead of '?', so the two errors
    // can be worded apart.
    int code = getopt_long(argc, argv, ":C:h", table.data(), nullptr);
    if (code == -1) break;
    std::string value = optarg ? optarg : "";
    std::string typed = optind >= 1 && optind <= argc ? argv[optind - 1] : "";
    switch (code) {
      case kHelp: o.help = true; break;
      case kVersion: o.version = true; break;
      case kDir: o.dir = value; break;
      case kDrive:
        // Three characters are the least that hold a letter, "=" and a directory. The casts keep
        // negative char values out of isalpha and toupper, where they are undefined.
        if (value.size() < 3 || value[1] != '=' ||
            !std::isalpha(static_cast<unsigned char>(value[0]))) {
          error = "--drive wants LETTER=DIR, for example --drive A=/media/floppy";
          return false;
        }
        // Letters are stored in upper case, so "a=/mnt" maps A to "/mnt", and a later mapping of
        // the same letter replaces it.
        o.drives[static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])))] =
            value.substr(2);
        break;
      case kPrinter: o.printerFile = value; break;
      case kPrintCommand: o.printerCommand = value; break;
      case kPrintTimeout: {
        char* end = nullptr;
        // strtol reports overflow through errno and does not clear it on success, so an older
        // error would otherwise refuse a good number.
        errno = 0;
        long seconds = std::strtol(value.c_str(), &end, 10);
        // *end catches trailing text such as the "s" in "30s". The upper limit also makes the cast
        // to int below lossless.
        if (value.empty() || *end || errno || seconds < 1 || seconds > 86400) {
          error = "--print-timeout wants a whole number of seconds from 1 to 86400";
          return false;
        }
        o.printTimeout = static_cast<int>(seconds);
        break;
      }
      case ':':
        // Help is asked for already: a value left out does not matter, but
        // the program's own option still counts, to choose the help.
        if (o.help) {
          if (optopt >= kExtra)
            o.extra.emplace_back(extra[static_cast<size_t>(optopt - kExtra)].name, "");
          break;
        }
        // A long option is named from its code, so "--printe" without a value is reported as
        // --printer; a short one is shown by its letter.
        error = "option " +
                (typed.rfind("--", 0) == 0 ? NameOfCode(optopt, table)
                                           : "-" + std::string(1, static_cast<char>(optopt))) +
                " needs a value";
        return false;
      case '?':
        // optopt is 0 for an unknown or ambiguous long name, but "--help=1" leaves it at 'h', so
        // the dashes have to be tested as well.
        if (optopt == 0 || typed.rfind("--", 0) == 0)
          error = LongOptionError(typed, table);
        else
          error = "unknown option -" + std::string(1, static_cast<char>(optopt));
        return false;
      default: {
        // The cases above take every shared code, so what arrives here came from `extra` and the
        // index is in range.
        const ExtraOption& e = extra[static_cast<size_t>(code - kExtra)];
        // The next word is the value unless it is an option; "-" alone is a
        // value (standard output or input).
        if (e.valueOptional && !optarg && optind < argc &&
            (argv[optind][0] != '-' || std::string_view(argv[optind]) == "-"))
          value = argv[optind++];
        o.extra.emplace_back(e.name, value);
      }
    }
  }
  // getopt_long moves operands behind the options, so optind now stands at the first of them, if
  // there is one.
  if (optind < argc) {
    error = std::string("unexpected argument ") + argv[optind];
    return false;
  }
  return true;
}

bool CheckCatalogDirectory(const ProgramOptions& o, std::string& error) {
  struct stat st;
  // stat follows symbolic links, so a link to a directory is accepted, while a plain file is
  // refused.
  if (::stat(o.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = "the catalog directory " + o.dir + " does not exist";
    return false;
  }
  return true;
}

std::string OptionsHelp() {
  return "  -C, --dir=DIR              the catalog directory (default: the current one)\n"
         "      --drive=A=DIR          names beginning with the drive A: live in DIR\n"
         "                             (any letter; a drive without one is not ready)\n"
         "      --printer=FILE         append every print job to FILE\n"
         "      --print-command=CMD    pipe every print job to CMD, run without a shell\n"
         "                             (default: lp -s when installed, else PRINTER.TXT\n"
         "                             in the catalog directory)\n"
         "      --print-timeout=SECONDS\n"
         "                             each print job's time limit (default 30); a job\n"
         "                             that runs out of time is kept in UNSENT-PRINT.TXT\n"
         "  -h, --help                 show this help and exit\n"
         "      --version              show the version and the licence and exit\n";
}

std::string UsageLine(const std::string& program, const std::string& operands) {
  return "Usage: " + program + " [OPTION]..." + (operands.empty() ? "" : " " + operands) + "\n";
}

std::string TryHelpText(const std::string& program) {
  return "Try '" + program + " --help' for more information.\n";
}

std::string VersionText(const std::string& program) {
  // The version is joined to its neighbours at compile time, so VELLORA_VERSION must be a string
  // literal.
  return program + " " VELLORA_VERSION "\n\n" + kLicenceText;
}

std::string UnsentPrintPath(const std::string& dir) { return dir + "/UNSENT-PRINT.TXT"; }

// A printer file wins over a print command when both are given, and the default is asked for when
// neither is.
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
  // Set after the choice, because the default branch replaces the whole of `d` and would overwrite
  // earlier values.
  d.timeoutSeconds = o.printTimeout;
  d.unsentPath = UnsentPrintPath(o.dir);
  return d;
}

// Reads the /proc/self/exe link, so the answer does not depend on argv[0] or the current
// directory: "/usr/bin/vellora" gives "/usr/bin".
std::string ProgramDirectory() {
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

namespace {

bool IsProgram(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// Resolves ".." by text alone without touching the disk, so it also works for a path that does not
// exist.
std::string Normal(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

}  // namespace

std::string UtilityDirectory() {
  std::string self = ProgramDirectory();
  if (self.empty()) return {};
  std::string installed = Normal(self + "/" VELLORA_BIN_TO_UTILITY);
  // The installed folder counts only when an executable utility is in it. The fallback is not
  // tested, so the caller may get a folder without one.
  return IsProgram(installed + "/utility") ? installed : self;
}

std::string CatalogProgram() {
  std::string self = ProgramDirectory();
  if (self.empty()) return {};
  std::string installed = Normal(self + "/" VELLORA_UTILITY_TO_BIN "/vellora");
  // As above, the path beside this program is returned without a test.
  return IsProgram(installed) ? installed : self + "/vellora";
}

// The first element serves as argv[0]. Help, version and the extra options are not handed on, and
// printer settings left at their defaults are omitted.
std::vector<std::string> PassThroughArguments(const std::string& program, const ProgramOptions& o) {
  std::vector<std::string> args{program, "--dir", o.dir};
  // Each mapping becomes a single word, such as "--drive=A=/media/floppy", the form that
  // ParseOptions splits again.
  for (const auto& [letter, dir] : o.drives)
    args.push_back("--drive=" + std::string(1, letter) + "=" + dir);
  if (!o.printerFile.empty()) args.push_back("--printer=" + o.printerFile);
  if (!o.printerCommand.empty()) args.push_back("--print-command=" + o.printerCommand);
  if (o.printTimeout != kDefaultPrintTimeoutSeconds)
    args.push_back("--print-timeout=" + std::to_string(o.printTimeout));
  return args;
}

int StartInPlace(const std::string& self, const std::string& program, const ProgramOptions& opts) {
  std::vector<std::string> args = PassThroughArguments(program, opts);
  std::vector<char*> cargs;
  // These pointers lead into the strings of `args`, which must not change or go away before execv.
  for (std::string& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  ::execv(program.c_str(), cargs.data());
  // Reached only when execv failed, since success replaces the running program.
  std::cerr << self << ": cannot start " << program << ": " << std::strerror(errno) << "\n";
  return 1;
}

PathResolver MakeResolver(const ProgramOptions& opts) {
  PathResolver paths(opts.dir);
  for (const auto& [letter, dir] : opts.drives) paths.MapDrive(letter, dir);
  return paths;
}

// An empty result also stands for a failed write, because PlatformError is caught here; other
// exceptions go on to the caller.
std::string SaveUnsentPrintJob(const Printer& printer, const std::string& dir) {
  if (printer.pending().empty()) return {};
  std::string path = UnsentPrintPath(dir);
  // After the jobs kept before, whole or not at all, by the output rule.
  try {
    OutputFile::Options o;
    o.append = true;
    o.durable = false;
    OutputFile out(path, o);
    out.Write(printer.pending());
    out.Commit();
  } catch (const PlatformError&) {
    return {};
  }
  return path;
}

}  // namespace vellora
