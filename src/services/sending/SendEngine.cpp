/*
 * Binds the engine to the state and the engines it holds by reference, which must outlive it.
 */
#include "services/sending/SendEngine.h"

namespace tavix {

SendEngine::SendEngine(MailState &state, ActionEngine &actions, FeatureEngine &features, SyncEngine &sync, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_actions(actions)
    , m_features(features)
    , m_sync(sync)
{
}

SendEngine::~SendEngine() = default;

} // namespace tavix
