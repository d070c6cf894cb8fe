// The catalog program: parses the platform options, runs the program in the
// terminal, and on its end closes the files and restores the terminal.
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/kit_holder.h"
#include "app/options.h"
#include "app/program.h"
#include "session/session.h"
#include "terminal/terminal.h"

using namespace vellora;

// Ends with status 2 for a refused command line or a missing catalog directory, 1 when the
// terminal cannot be set up or an exception ends the run, 128 plus the signal number after a
// TerminateRequest, and otherwise with what RunProgram returned.
int main(int argc, char** argv) {
  ProgramOptions opts;
  std::string error;
  if (!ParseOptions(argc, argv, opts, error)) {
    std::cerr << "vellora: " << error << "\n" << TryHelpText("vellora");
    return 2;
  }
  // Help and version are answered before the directory check, so both work with a bad --dir.
  if (opts.help) {
    std::cout << UsageLine("vellora")
              << "The record collection catalog: a full-screen form for entries, kept in\n"
                 "the catalog directory, with searches and reports.\n\n"
              << OptionsHelp()
              << "\nThe terminal must be at least 80 columns by 25 rows. See vellora(1).\n";
    return 0;
  }
  if (opts.version) {
    std::cout << VersionText("vellora");
    return 0;
  }
  if (!CheckCatalogDirectory(opts, error)) {
    std::cerr << "vellora: " << error << "\n";
    return 2;
  }
  // With the signal ignored, writing to a print command that has already exited fails with EPIPE
  // instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);

  PathResolver paths = MakeResolver(opts);
  PrinterDestination dest = ChoosePrinter(opts);

  int status = 0;
  std::string execProgram;
  bool farewell = false;
  std::string unsent;
  std::string refused;
  int keptJobs = 0;
  {
    // Declared first in this block so that it is destroyed last: the console holds a pointer to it
    // and the keyboard was built on it.
    std::unique_ptr<TerminalFrontend> terminal;
    try {
      terminal = std::make_unique<TerminalFrontend>();
    } catch (const std::exception& e) {
      std::cerr << "vellora: " << e.what() << "\n";
      return 1;
    }
    TerminalFrontend::InstallSignalHandlers();
    Console console(kMaxPages);
    console.SetFrontend(terminal.get());
    Keyboard keyboard(*terminal, console);
    Files files(paths);
    Printer printer(dest);
    KitPtr kit = MakeKit();
    Session session(Platform{console, keyboard, files, printer, paths, kit.get()});
    session.programDir = UtilityDirectory();
    try {
      status = RunProgram(session);
      // The farewell belongs to the exit sequence; an error path that ends
      // the program at once leaves without it.
      farewell = session.exiting && session.execProgram.empty();
      execProgram = session.execProgram;
      refused = session.refusedCatalog;
    } catch (const TerminateRequest& t) {
      status = 128 + t.signal;
    } catch (const std::exception& e) {
      terminal->Restore();
      std::cerr << "vellora: " << e.what() << "\n";
      status = 1;
    }
    try {
      files.CloseAll();
    } catch (...) {
    }
    // The session still holds the raw pointer from kit.get(), so nothing may use the index kit
    // after this.
    kit.reset();
    if (!printer.Flush()) unsent = SaveUnsentPrintJob(printer, opts.dir);
    keptJobs = printer.keptJobs();
    terminal->Restore();
  }
  // The messages were held back in variables until the terminal was restored, so they land on the
  // normal screen.
  if (keptJobs > 0)
    std::cerr << "vellora: " << keptJobs << " print job(s) ran out of time (--print-timeout) and "
              << "were kept in " << UnsentPrintPath(opts.dir) << "\n";
  if (!refused.empty())
    std::cerr << "vellora: the catalog " << refused << " is in use by another program\n";
  if (farewell) std::cout << "V E L L O R A   Finished" << std::endl;
  if (!unsent.empty())
    std::cerr << "vellora: the printer could not be reached; the print job was saved in " << unsent
              << "\n";
  // This waits until the block has closed its objects, because a successful execv runs no
  // destructors. After an exception execProgram is still empty and nothing is started.
  if (!execProgram.empty()) return StartInPlace("vellora", execProgram, opts);
  return status;
}
