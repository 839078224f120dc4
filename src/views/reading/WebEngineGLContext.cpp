#include "views/reading/WebEngineGLContext.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>

// Exported by Qt GUI for the web engine and the Quick scene graph, without a public header: the
// one way to name the context every window's OpenGL context shares before the engine starts.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);

namespace tavix::WebEngineGLContext {

namespace {

QOpenGLContext *deferred = nullptr;
bool created = false;

void dropContext()
{
    if (QOpenGLContext::globalShareContext() == deferred)
        qt_gl_set_global_share_context(nullptr);
    delete deferred;
    deferred = nullptr;
}

} // namespace

void deferCreation()
{
    if (deferred || QCoreApplication::instance())
        return;
    deferred = new QOpenGLContext;
    qt_gl_set_global_share_context(deferred);
    // Widgets that draw with OpenGL share the context while the attribute says so; it is taken
    // only before the application object, which makes no context of its own while one is set.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

void ensureCreated()
{
    if (!deferred || created)
        return;
    created = true;
    // As the engine's own start-up makes it: the default format, on the primary screen.
    deferred->setFormat(QSurfaceFormat::defaultFormat());
    deferred->setScreen(QGuiApplication::primaryScreen());
    deferred->create();
    qAddPostRoutine(dropContext);
}

} // namespace tavix::WebEngineGLContext
