// The dispatcher loop.
#include "shell/run.h"

#include "platform/error.h"
#include "session/session.h"
#include "shell/error_handler.h"

namespace vellora {

int RunDispatcher(Session& s, const HandlerTable& table, Next next) {
  for (;;) {
    if (next.entry == Entry::Exit) return s.exitStatus;
    try {
      Handler h = table[static_cast<size_t>(next.entry)];
      next = h ? h(s, next.arg) : Next{Entry::ShowMainMenu};
    } catch (const Handover& h) {
      next = h.next;
    } catch (const PlatformError& e) {
      if (s.exiting) {
        // During the exit sequence any error ends the program silently.
        try {
          s.files.CloseAll();
        } catch (...) {
        }
        return s.exitStatus;
      }
      next = Next{Entry::ShowMainMenu};
      try {
        next = HandleError(s, e.code());
      } catch (const PlatformError&) {
        // The handler's own output failed; start over from the top.
        next = Next{Entry::RestartShell};
      }
    }
  }
}

}  // namespace vellora
