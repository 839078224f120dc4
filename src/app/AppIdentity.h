#pragma once

// The names and version the application presents: the About page and the settings folders read
// them from the application object, so they are set before anything else runs, the same way for
// the window and for the `--mcp` bridge.

namespace tavix::AppIdentity {

// The project's version, as the build was configured.
const char *version();

// Sets the application's name, organisation and version.
void apply();

} // namespace tavix::AppIdentity
