// The line printer: lines, templates and form feeds, gathered into print
// jobs that reach their destination at each form feed, when the report,
// listing or printed entry that wrote them ends, and when the program ends.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/template.h"

namespace vellora {

constexpr int kDefaultPrintTimeoutSeconds = 30;

struct PrinterDestination {
  enum class Kind { File, Command };
  Kind kind = Kind::File;
  std::string path;               // File: jobs are appended to it
  std::vector<std::string> argv;  // Command: each job is piped to it
  // Each delivery ends within this limit: a command still running is ended,
  // a destination that takes no more is given up.
  int timeoutSeconds = kDefaultPrintTimeoutSeconds;
  // Where a job that ran out of time is kept (it may have been printed in
  // part, so it is not sent again); empty: kept pending like any failure.
  std::string unsentPath;
};

// `lp` when it is on PATH, otherwise the file PRINTER.TXT in `catalogDir`.
PrinterDestination DefaultPrinterDestination(const std::string& catalogDir);

// Asks the print command being waited for, if any, to end (SIGTERM to its
// process group). Safe in a signal handler: for a process that ends at once
// and would otherwise leave the command running.
void EndPrintCommandNow() noexcept;

// Splits a command line on blanks into its arguments; no shell is involved.
std::vector<std::string> SplitCommand(std::string_view command);

class Printer {
 public:
  explicit Printer(PrinterDestination destination) : destination_(std::move(destination)) {}
  ~Printer();
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  void Line(std::string_view text);
  void LineUsing(std::string_view tmpl, std::initializer_list<TemplateValue> values);
  // Ejects the page: the job so far is complete and is delivered.
  void FormFeed();
  // The report, listing or entry that printed is done: what it printed is
  // delivered now, without a form feed. Raises 25 like FormFeed.
  void EndJob();
  // Delivers whatever is pending (at the end of the program). Never raises;
  // returns false when the job could not be delivered.
  bool Flush() noexcept;

  const PrinterDestination& destination() const { return destination_; }
  // Jobs that ran out of time and were kept in destination().unsentPath.
  int keptJobs() const { return keptJobs_; }
  // Text of the job not yet delivered, for tests.
  const std::string& pending() const { return job_; }

 private:
  // Sends the pending job; raises 25 when the destination fails, keeping
  // the job for the next attempt.
  void Deliver();

  PrinterDestination destination_;
  std::string job_;
  int keptJobs_ = 0;
};

}  // namespace vellora
