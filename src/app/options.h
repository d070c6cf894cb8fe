// Platform-level command-line options shared by the catalog and the
// utilities program: the catalog directory, drive mappings and the printer.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/printer.h"

namespace vellora {

struct ProgramOptions {
  bool help = false;
  bool version = false;
  std::string dir = ".";
  std::map<char, std::string> drives;
  std::string printerFile;     // --printer FILE
  std::string printerCommand;  // --print-command "CMD ARGS"
  int printTimeout = kDefaultPrintTimeoutSeconds;  // --print-timeout SECONDS
  // Options the caller handles itself (the utility's --rebuild and --index).
  std::vector<std::string> rest;
};

// Parses argv; `allowRest` lets unknown arguments through to `rest`.
bool ParseOptions(int argc, char** argv, const std::string& program, ProgramOptions& out,
                  std::string& error, bool allowRest = false);
// Whether the catalog directory is there; the programs refuse to start
// without it rather than fail at every file.
bool CheckCatalogDirectory(const ProgramOptions& opts, std::string& error);
std::string UsageText(const std::string& program);
std::string VersionText();
PrinterDestination ChoosePrinter(const ProgramOptions& opts);
// The directory of the running executable, or empty.
std::string ProgramDirectory();
// Arguments for the program started in place of this one: the same
// directory, drives and printer.
std::vector<std::string> PassThroughArguments(const std::string& program,
                                              const ProgramOptions& opts);
// Starts `program` in place of this one with the pass-through arguments.
// Returns only when that fails, with the exit status to end with, after
// saying why on standard error.
int StartInPlace(const std::string& self, const std::string& program, const ProgramOptions& opts);

// Sets up the resolver for the options' directory and drive mappings.
PathResolver MakeResolver(const ProgramOptions& opts);

// UNSENT-PRINT.TXT in the catalog directory: where print jobs that could
// not be delivered are kept.
std::string UnsentPrintPath(const std::string& dir);

// Appends a print job that could not be delivered to a file in the catalog
// directory; returns its path, or empty when nothing was pending.
std::string SaveUnsentPrintJob(const Printer& printer, const std::string& dir);

}  // namespace vellora
