// SIGTERM, SIGINT and SIGHUP ask dbftool to stop: the handler only notes the signal, and the
// verbs look at the note between records (appends) and between steps (pack, index builds),
// then leave by EStopped, so the table and its indexes are closed as on any other end of the
// run. main exits with 128 + the signal's number.
#pragma once

#include <stdexcept>

namespace dbftool {

// Raised by StopIfAsked once a stop signal arrived.
class EStopped : public std::runtime_error {
 public:
  explicit EStopped(int signalNo);
  int SignalNo() const { return signalNo_; }

 private:
  int signalNo_;
};

// Installs the handler for the three signals. It does not restart system calls, so a verb
// waiting for input (a read from a pipe) returns at once and sees the note.
void CatchStopSignals();
// The first stop signal that arrived, 0 for none.
int StopSignal();
// Raises EStopped once a stop signal arrived.
void StopIfAsked();

}  // namespace dbftool
