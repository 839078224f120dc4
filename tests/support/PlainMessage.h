#pragma once

// A small plain message for the test servers to hold: a fixed sender and date, the subject, a
// body naming it, and a Message-ID made from the subject.

#include <QByteArray>

namespace tavix::test {

inline QByteArray plainMessage(const QByteArray &subject)
{
    return "From: Ada <ada@example.test>\r\nTo: you@example.test\r\nSubject: " + subject
        + "\r\nDate: Tue, 05 Mar 2024 10:20:30 +0000\r\nMessage-ID: <" + subject.toLower().replace(' ', '-')
        + "@example.test>\r\n\r\nAbout " + subject + ".\r\n";
}

} // namespace tavix::test
