#include "services/actions/ActionEngine.h"

#include <QCoreApplication>

namespace tavix {

ActionEngine::ActionEngine(MailState &state, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_journalWriter(std::make_shared<JournalWriter>())
{
    // The writer's thread only passes the news on; the pointer is read on the main thread, where
    // the engine may have gone meanwhile.
    m_journalWriter->setFailureObserver([engine = QPointer<ActionEngine>(this)](const std::optional<QString> &failure) {
        QCoreApplication *const application = QCoreApplication::instance();
        if (!application)
            return;
        QMetaObject::invokeMethod(
            application,
            [engine, failure] {
                if (engine)
                    engine->journalWriteFailureChanged(failure);
            },
            Qt::QueuedConnection);
    });
}

// Loops hold the engine through a QPointer and end by themselves once it is gone.
ActionEngine::~ActionEngine()
{
    // A journal write waiting for the end of the turn still reaches the file: a store that goes
    // away (the program quits) right after a change must not lose it.
    if (m_journalWriteQueued)
        enqueueJournalWrite();
    // Cache writes still queued keep the writer alive; they have no engine left to tell.
    m_journalWriter->setFailureObserver({});
}

} // namespace tavix
