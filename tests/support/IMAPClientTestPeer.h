#pragma once

// The tests' way past IMAPClient's public operations to its session, for channel behaviour no
// operation shows on its own.

#include "core/imap/IMAPClient.h"

namespace tavix {

class IMAPClientTestPeer {
public:
    static IMAPSession &session(IMAPClient &client) { return client.m_session; }
};

} // namespace tavix
