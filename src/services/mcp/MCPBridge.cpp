#include "services/mcp/MCPBridge.h"

namespace tavix {

MCPBridge::MCPBridge(MailState &state, ActionEngine &actions, FeatureEngine &features, SyncEngine &sync,
                     SendEngine &sending, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_actions(actions)
    , m_features(features)
    , m_sync(sync)
    , m_sending(sending)
{
}

MCPBridge::~MCPBridge() = default;

} // namespace tavix
