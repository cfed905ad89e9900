/*
 * A handler that only stores the signal number records stop signals; callers poll that record with
 * StopSignal, or with StopIfAsked, which turns it into an EStopped exception.
 */
#include "tools/stop_signals.h"

#include <csignal>
#include <cstring>
#include <string>

namespace dbftool {

namespace {

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void NoteStopSignal(int signalNo) {
  // Only the first signal is kept: a SIGINT arriving after a SIGTERM leaves the noted number at
  // SIGTERM's.
  if (stopSignal == 0) stopSignal = signalNo;
}

}  // namespace

EStopped::EStopped(int signalNo)
    : std::runtime_error(std::string("Stopped by signal ") + std::to_string(signalNo) + " (" +
                         strsignal(signalNo) + "); the table was closed."),
      signalNo_(signalNo) {}

void CatchStopSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = NoteStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read ends with EINTR
  for (const int signalNo : {SIGTERM, SIGINT, SIGHUP}) sigaction(signalNo, &action, nullptr);
}

int StopSignal() {
  return int(stopSignal);
}

void StopIfAsked() {
  // Nothing here clears the note, so once a signal has arrived every later call throws again.
  if (const int signalNo = StopSignal(); signalNo != 0) throw EStopped(signalNo);
}

}  // namespace dbftool
