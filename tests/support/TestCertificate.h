#pragma once

#include <QSslCertificate>
#include <QSslKey>

namespace tavix::test {

// A self-signed certificate for localhost and 127.0.0.1, made fresh once per test program with
// openssl, for scripted TLS servers. Nothing secret is kept in the tree.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;

    static const TestCertificate &shared();
    // Adds the certificate to the default configuration's CA list (verification stays on).
    static void trust();
};

} // namespace tavix::test
