// SIGTERM, SIGINT and SIGHUP end the address book as closing its window does: the event loop
// quits, and the window and its dataset close normally (records, counts and the index nodes
// kept in memory are stored). The handler only writes the signal's number to a pipe; a
// QSocketNotifier reads it in the event loop, where the quit happens.
#pragma once

namespace app {

// Installs the handler for the three signals. On one of them the event loop ends, and exec()
// returns 128 + the signal's number. Call once, after the application object exists.
void QuitOnStopSignals();

}  // namespace app
