#include "services/actions/ActionEngine.h"

namespace tavix {

ActionEngine::ActionEngine(MailState &state, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_journalWriter(std::make_shared<JournalWriter>())
{
}

// Loops hold the engine through a QPointer and end by themselves once it is gone.
ActionEngine::~ActionEngine()
{
    // A journal write waiting for the end of the turn still reaches the file: a store that goes
    // away (the program quits) right after a change must not lose it.
    if (m_journalWriteQueued)
        enqueueJournalWrite();
}

} // namespace tavix
