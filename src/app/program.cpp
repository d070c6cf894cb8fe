// Joins the shell, form and search entry points.
#include "app/program.h"

#include "form/form_entries.h"
#include "search/search_entries.h"
#include "session/session.h"
#include "shell/run.h"
#include "shell/startup.h"

namespace vellora {

HandlerTable BuildHandlerTable() {
  HandlerTable t{};
  RegisterShellEntries(t);
  RegisterFormEntries(t);
  RegisterSearchEntries(t);
  return t;
}

int RunProgram(Session& s) {
  static const HandlerTable table = BuildHandlerTable();
  return RunDispatcher(s, table, Next{Entry::ProgramStart});
}

}  // namespace vellora
