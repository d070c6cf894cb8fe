// Error recovery.
#include "shell/error_handler.h"

#include "platform/error.h"
#include "session/session.h"
#include "storage/layout.h"
#include "storage/records.h"

namespace vellora {

namespace {

// Start-over ending: after a key, the start-up pass from step 1, or `then`
// where starting over would only meet the same failure; Esc ends the
// program at once.
Next StartOver(Session& s, Entry then = Entry::RestartShell) {
  s.console.PrintAt(16, 1, "Push any key to start over... ");
  KeyCode k = s.keyboard.WaitKeyCode();
  // Entry::Exit makes the dispatcher return at once without running ExitSequence, so the files
  // have to be closed here.
  if (!IsExtended(k) && FirstCode(k) == key::kEsc) {
    s.files.CloseAll();
    return {Entry::Exit};
  }
  return {then};
}

// Prompts right below the message just printed instead of on row 16. Esc has no special meaning
// here: whichever key comes, the shell restarts from step 1.
Next StartOverAtCursor(Session& s) {
  s.console.Print("Push any key to start over... ");
  s.keyboard.WaitKeyCode();
  return {Entry::RestartShell};
}

void Lines(Console& c, std::initializer_list<const char*> lines) {
  for (const char* l : lines) c.Print(l, End::NewLine);
}

}  // namespace

Next HandleError(Session& s, int code) {
  Console& c = s.console;
  // Only the error that broke off a pass counts as met during it.
  const bool duringStartup = s.inStartupPass;
  s.inStartupPass = false;
  s.keyboard.DiscardOne();
  s.keyboard.DiscardOne();
  if (code == err::kIllegalCall && !s.shell.singlePageMode) {
    s.shell.singlePageMode = true;
    return {Entry::ContinueAtStep4};
  }
  // Whatever went wrong, the messages are written in colours that show.
  s.console.Color(s.shell.foreground, s.shell.background);
  if (code == err::kDiskFull) {
    // Something the user asked to be written was not: however the program
    // ends from here, its status says it failed.
    s.exitStatus = 1;
    c.Locate(1, 1);
    for (int i = 0; i < 6; ++i) c.Print(std::string(79, ' '), End::NewLine);
    c.Locate(1, 2);
    Lines(c, {"Your disk is full.  If you are using floppies, you should start using",
              "another floppy.  If you are using a hard disk, you will need to",
              "delete some other files", ""});
    return StartOverAtCursor(s);
  }
  if (code == err::kPrinterFault) {
    c.Cls();
    Lines(c, {"PROBLEM ENCOUNTERED.  Error code 25.", "", "BE SURE YOUR PRINTER IS TURNED ON.",
              "THIS ERROR COULD ALSO BE CAUSED BY NOT HAVING A FILES=20 (or greater) LINE",
              "IN YOUR CONFIG.SYS FILE.", ""});
    return StartOverAtCursor(s);
  }
  c.Cls();
  c.Print("AN ERROR HAS BEEN DETECTED", End::NewLine);
  c.Print("", End::NewLine);
  c.Print("ERROR CODE: ");
  c.PrintNumber(code, End::NewLine);
  switch (code) {
    case err::kWriteProtected:
      c.PrintAt(8, 1, "THE DISK IS WRITE PROTECTED.  Please remove write protection.");
      // A pass that cannot write the catalog's files fails again at every
      // restart; the name prompt lets the user choose a writable drive.
      return StartOver(s, duringStartup ? Entry::CatalogNamePrompt : Entry::RestartShell);
    case err::kMediaError:
      c.PrintAt(8, 1, "DISK MEDIA ERROR.  You may have a bad disk.");
      return StartOver(s);
    case err::kBadFileNumber:
      c.Locate(8, 1);
      Lines(c, {"A BAD FILE NUMBER ERROR HAS OCCURRED.",
                "THE MOST LIKELY CAUSE IS A PROBLEM WITH THE FILE NAME.",
                "START THE PROGRAM AGAIN AND TRY ONCE MORE."});
      return StartOver(s);
    case err::kDiskNotReady:
      for (;;) {
        c.Cls();
        Lines(c,
              {"DATA DISK NOT READY.", "", "", "Push F1 to enter a new drive and filename.", ""});
        c.Print("Push ESC to exit.", End::NewLine);
        for (;;) {
          KeyCode k = s.keyboard.WaitKeyCode();
          if (IsExtended(k)) continue;
          if (FirstCode(k) == key::kF1) return {Entry::CatalogNamePrompt};
          if (FirstCode(k) == key::kEsc) return {Entry::ExitSequence};
        }
      }
    case err::kBadFileName:
    case err::kPathFileAccess:
    case err::kPathNotFound: {
      c.Locate(8, 1);
      Lines(c, {"THE SPECIFIED FILE OR DISK DRIVE DOES NOT EXIST.", ""});
      c.Print("Push any key to change filename... ");
      KeyCode k = s.keyboard.WaitKeyCode();
      if (!IsExtended(k) && FirstCode(k) == key::kEsc) {
        s.files.CloseAll();
        return {Entry::Exit};
      }
      return {Entry::CatalogNamePrompt};
    }
    case err::kFileNotFound: {
      ++s.correctionCount;
      if (s.correctionCount > 12) return StartOver(s);
      s.shell.names = storage::DeriveFileNames(std::string(storage::kDefaultCatalogFileName));
      c.Print("", End::NewLine);
      c.Print("Correcting invalid data filename.  Push any key... ");
      s.keyboard.WaitKeyCode();
      storage::OpenSettingsFile(s.files);
      auto rec = s.files.Get(storage::kSharedHandle, storage::settings::kColoursRecord);
      storage::ColoursRecord stored = storage::ColoursRecord::Decode(rec);
      stored.catalogFileName = storage::kDefaultCatalogFileName;
      stored.EncodeInto(rec);
      s.files.Put(storage::kSharedHandle, storage::settings::kColoursRecord);
      return {Entry::ContinueAtStep2};
    }
    default: return StartOver(s);
  }
}

}  // namespace vellora
