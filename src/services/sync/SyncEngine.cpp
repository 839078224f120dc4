#include "services/sync/SyncEngine.h"

namespace tavix {

SyncEngine::SyncEngine(MailState &state, ActionEngine &actions, FeatureEngine &features, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_actions(actions)
    , m_features(features)
{
}

SyncEngine::~SyncEngine() = default;

} // namespace tavix
