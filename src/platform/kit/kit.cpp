#include "platform/kit/kit.h"

#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/files/archive_readers.h"
#include "platform/files/pending_files.h"
#include "platform/host/out_of_memory.h"
#include "platform/kit/kit_archive_opener.h"
#include "platform/kit/kit_files.h"
#include "platform/kit/kit_error.h"
#include "platform/kit/kit_handles.h"
#include "platform/screen/screen.h"
#include "platform/screen/screen_session.h"

namespace varnock {
namespace {

EndOfRunWriter end_of_run_writer = nullptr;

void OnTerminatingSignal(int signal_number) {
  platform::KillArchiveReadersFromSignal();
  platform::RemovePendingTemporariesFromSignal();
  RestoreTerminalFromSignal();
  // The shell convention for a death by signal: 128 + its number (130 for SIGINT, 143 for SIGTERM).
  _exit(128 + signal_number);
}

bool InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnTerminatingSignal;
  sigemptyset(&action.sa_mask);
  // While one terminating signal is handled, the others wait: the handler ends the process anyway.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGHUP);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigaction(signal_number, &action, nullptr) != 0) return false;
  }
  // A closed pipe on standard output must not kill the run half way through a save.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  return sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

// The end of a run short of memory: the temporaries go first, as that allocates nothing.
void CleanUpShortOfMemory() {
  platform::KillArchiveReadersFromSignal();
  platform::RemovePendingTemporariesFromSignal();
  FinishScreen();
}

void LastResortShortOfMemory() {
  platform::KillArchiveReadersFromSignal();
  platform::RemovePendingTemporariesFromSignal();
  RestoreTerminalFromSignal();
}

}  // namespace

void KitGuardMemory() {
  platform::SetOutOfMemoryCleanup(CleanUpShortOfMemory, LastResortShortOfMemory);
  platform::InstallOutOfMemoryEnd();
}

void KitInitialize(ArrayControl& control) {
  control = ArrayControl{};
  if (!InstallSignalHandlers()) {
    SetKitErrorNumber(kKitRefused);
    return;
  }
  StartScreen();
  SetKitErrorNumber(kKitOk);
}

void KitPause(int milliseconds) {
  FlushScreen();
  struct timespec pause {};
  pause.tv_sec = milliseconds / 1000;
  pause.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

void KitSetEndOfRunWriter(EndOfRunWriter writer) {
  end_of_run_writer = writer;
}

void KitEndProcess(int status) {
  // Whatever asked for facts only has ended with the run: the stats taken ahead stop.
  KitEndFactsOnly();
  // The archive readers end first, and the opener of their files before them: nothing of this
  // process works for them after.
  StopArchiveOpener();
  platform::StopArchiveReaders();
  // The files closed in a batch are made, as a close outside a batch would have made them.
  platform::RunFiles().new_files.CompleteAtEnd();
  platform::RemovePendingTemporaries();
  const bool screen_as_text = platform::ScreenIsText();
  FinishScreen();
  if (EndOfRunWriter writer = end_of_run_writer) {
    end_of_run_writer = nullptr;
    writer(status, screen_as_text);
  }
  std::exit(status);
}

}  // namespace varnock
