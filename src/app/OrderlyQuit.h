#pragma once

// The one way a run of the windowed program ends, whether its last window closed or a quit signal
// came: the windows close (a compose window keeps its draft as it does when the user closes it),
// the event loop ends, and then what is still pending is written before the process goes.

namespace tavix {
class QuitSignals;
}

namespace tavix::OrderlyQuit {

// From now on the quit signals end the run as closing the last window does.
void endRunOnSignals(QuitSignals &signals);

// Once the event loop has ended: the MCP server stops and removes its discovery file, and
// settings changed in the last moments are written. The journal's last snapshot is written as
// the store goes, after this.
void finish();

} // namespace tavix::OrderlyQuit
