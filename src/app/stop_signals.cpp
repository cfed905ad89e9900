#include "app/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace app {

namespace {

// The pipe's ends; the handler may use only the write end (write is async-signal-safe).
int signalPipe[2] = {-1, -1};

extern "C" void WriteStopSignal(int signalNo) {
  const int savedErrno = errno;
  const unsigned char byte = static_cast<unsigned char>(signalNo);
  // A full pipe already holds a signal that quits the loop.
  [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
  errno = savedErrno;
}

}  // namespace

void QuitOnStopSignals() {
  if (signalPipe[0] >= 0) return;
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;  // the signals keep their default
  auto* notifier =
      new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    unsigned char byte = 0;
    if (read(signalPipe[0], &byte, 1) == 1) QCoreApplication::exit(128 + byte);
  });
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = WriteStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // the event loop's own calls go on undisturbed
  for (const int signalNo : {SIGTERM, SIGINT, SIGHUP}) sigaction(signalNo, &action, nullptr);
}

}  // namespace app
