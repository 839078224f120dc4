#include "services/state/MailState.h"

#include "services/base/FeatureSettings.h"
#include "services/mcp/MCPSendError.h"

// The send road's end for the local MCP server: past the Outbox, with the client's own errors.

namespace tavix {

QCoro::Task<void> MailState::performOutgoingSendForMCP(OutboxItem item)
{
    // Fails closed: a client may only send while the user allows it, whoever calls.
    if (!FeatureSettings::mcpAllowSend())
        throw MCPSendError(MCPSendError::Code::sendingNotAllowed,
                           QStringLiteral("Sending mail over MCP is turned off in Tavix Mail's settings."));
    const auto found = std::find_if(m_accounts.cbegin(), m_accounts.cend(),
                                    [&](const MailAccount &account) { return account.id == item.accountId; });
    if (found == m_accounts.cend())
        throw MCPSendError(MCPSendError::Code::accountGone,
                           QStringLiteral("The account for this message is no longer connected."));
    co_await deliverBesideOutbox(*found, std::move(item));
}

} // namespace tavix
