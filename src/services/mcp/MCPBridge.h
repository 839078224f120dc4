#pragma once

// The local MCP server's way into the mail: the accounts, lists, searches and messages it reads,
// and the drafts, replies and sends it asks for, each checked against the user's switches.

#include "services/features/FeatureEngine.h"
#include "services/sending/SendEngine.h"
#include "services/state/MailState.h"
#include "services/sync/SyncEngine.h"

#include <QObject>

namespace tavix {

class MCPBridge : public QObject {
    Q_OBJECT

public:
    MCPBridge(MailState &state, FeatureEngine &features, SyncEngine &sync, SendEngine &sending,
              QObject *parent = nullptr);
    ~MCPBridge() override;

private:
    MailState &m_state;
    FeatureEngine &m_features;
    SyncEngine &m_sync;
    SendEngine &m_sending;
};

} // namespace tavix
