#include "services/store/MailStore.h"

#include "services/actions/ActionEngine.h"
#include "services/assistant/AssistantEngine.h"
#include "services/features/FeatureEngine.h"
#include "services/mcp/MCPBridge.h"
#include "services/messageai/MessageAIEngine.h"
#include "services/sending/SendEngine.h"
#include "services/sync/SyncEngine.h"

namespace tavix {

MailStore::MailStore(QObject *parent, TimeSource now)
    : MailState(parent, std::move(now))
    , m_actions(std::make_unique<ActionEngine>(*this))
    , m_features(std::make_unique<FeatureEngine>(*this, *m_actions))
    , m_sync(std::make_unique<SyncEngine>(*this, *m_actions, *m_features))
    , m_sending(std::make_unique<SendEngine>(*this, *m_actions, *m_features, *m_sync))
    , m_mcp(std::make_unique<MCPBridge>(*this, *m_actions, *m_features, *m_sync, *m_sending))
    , m_messageAI(std::make_unique<MessageAIEngine>(*this, *m_actions, *m_sending))
    , m_assistant(std::make_unique<AssistantEngine>(*this, *m_actions, *m_sync))
{
}

// The engines go first, highest first, while the state they hold on to is whole.
MailStore::~MailStore()
{
    m_messageAI.reset();
    m_mcp.reset();
    m_sending.reset();
    m_sync.reset();
    m_features.reset();
    m_actions.reset();
}

} // namespace tavix
