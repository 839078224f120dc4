#pragma once

// The launch benchmark starts this program again as the process it times; the child's mode is
// named on its command line. Returns nothing when this run is not such a child.
#include <optional>

namespace tavix::bench {

std::optional<int> runLaunchChild(int argc, char **argv);

} // namespace tavix::bench
