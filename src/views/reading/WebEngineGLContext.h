#pragma once

// The OpenGL context the web engine shares with the application's windows. Linked in, the engine
// makes it while the application object is constructed, which costs a tenth of a second on an X
// display before the window can show anything, though no page is shown until a message is opened.
// A launch puts off making it: deferCreation() before the application object gives the engine's
// start-up hook a context that is not made yet, so the hook leaves it alone, and ensureCreated()
// makes it just before the first web profile, so the engine starts as it would have at launch.

namespace tavix::WebEngineGLContext {

// Before the application object only; a process that never calls it (the tests) keeps the
// engine's own start-up.
void deferCreation();

// Makes the deferred context, once; nothing when creation was not deferred. Main thread only.
void ensureCreated();

} // namespace tavix::WebEngineGLContext
