#include "services/actions/ActionEngine.h"

namespace tavix {

ActionEngine::ActionEngine(MailState &state, QObject *parent)
    : QObject(parent)
    , m_state(state)
{
}

ActionEngine::~ActionEngine() = default;

} // namespace tavix
