// The utilities program: the collector's toolbox for the current catalog.
// Without a command it shows its menu screen, and starts the catalog
// program again in its place when the user is done; with one (see
// cli/commands.cpp) it runs the function without the screen, for scripts,
// and ends with its exit status.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/options.h"
#include "platform/console.h"
#include "platform/error.h"
#include "platform/keyboard.h"
#include "terminal/terminal.h"
#include "utility/cli/commands.h"
#include "utility/screens/menu_screen.h"

using namespace vellora;

namespace {

int Run(int argc, char** argv) {
  const char* const name = toolbox::kProgramName;
  ProgramOptions opts;
  std::string error;
  toolbox::Commands cmd;
  if (!ParseOptions(argc, argv, opts, error, toolbox::CommandOptions()) ||
      !toolbox::ParseCommands(opts, cmd, error)) {
    std::cerr << name << ": " << error << "\n" << toolbox::UsageText() << TryHelpText(name);
    return 2;
  }
  if (int status = toolbox::RunCommandLine(opts, cmd); status >= 0) {
    // What a command wrote to standard output is still buffered when its
    // output is a file: a disk that is full fails only here, and a listing
    // that never arrived is not reported as done.
    errno = 0;
    std::cout.flush();
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout) {
      std::cerr << name << ": -: " << (errno != 0 ? std::strerror(errno) : "write error") << "\n";
      return status == 0 ? 1 : status;
    }
    return status;
  }

  bool returnToCatalog = false;
  bool refused = false;
  std::string refusedCatalog;
  std::optional<std::string> failure;
  {
    std::unique_ptr<TerminalFrontend> terminal;
    try {
      terminal = std::make_unique<TerminalFrontend>();
    } catch (const std::exception& e) {
      std::cerr << name << ": " << e.what() << "\n";
      return 1;
    }
    Console console(kMaxPages);
    console.SetFrontend(terminal.get());
    Keyboard keyboard(*terminal, console);
    keyboard.ProgramKey(10, std::string(1, key::kEsc));
    const PathResolver paths = MakeResolver(opts);
    try {
      toolbox::Frame frame(console, keyboard, paths);
      toolbox::MenuScreen menu(frame);
      refused = !menu.Run();
      refusedCatalog = menu.refusedCatalog();
      returnToCatalog = !refused;
    } catch (const TerminateRequest&) {
    } catch (const std::exception& e) {
      // Said once the terminal is given back, where it can be read.
      failure = toolbox::FailureText(e);
    }
    terminal->Restore();
  }
  if (failure) {
    toolbox::Message(*failure);
    return 1;
  }
  if (refused) {
    std::cerr << name << ": the catalog " << refusedCatalog << " is in use by another program\n";
    return 1;
  }
  if (!returnToCatalog) return 0;
  return StartInPlace(name, CatalogProgram(), opts);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    toolbox::Message(toolbox::FailureText(e));
  }
  return 1;
}
