#include "services/TavixMailMCPHTTPServer.h"

#include "services/MailStore.h"

namespace tavix {

TavixMailMCPHTTPServer &TavixMailMCPHTTPServer::shared()
{
    static TavixMailMCPHTTPServer *server = new TavixMailMCPHTTPServer();
    return *server;
}

void TavixMailMCPHTTPServer::start()
{
    stop();
    m_started = true;
}

void TavixMailMCPHTTPServer::stop()
{
    m_started = false;
}

} // namespace tavix
