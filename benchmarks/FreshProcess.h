#pragma once

// A benchmark that measures a fresh process starts this program again as its child; the child
// runs only the part it is asked for and reports on its output.

namespace tavix::bench {

// The child's exit code when this process was started as such a child; -1 otherwise.
int runFreshProcessChildIfAsked();

} // namespace tavix::bench
