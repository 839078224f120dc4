/*
 * Holds references to the mail state and the action engine, and starts no loop.
 */
#include "services/features/FeatureEngine.h"

namespace tavix {

FeatureEngine::FeatureEngine(MailState &state, ActionEngine &actions, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_actions(actions)
{
}

FeatureEngine::~FeatureEngine() = default;

} // namespace tavix
