#pragma once

// Reading a built raw message in tests: its lines, and its header block.

#include <QByteArray>
#include <QList>

#include <gtest/gtest.h>

#include <string>

namespace tavix::test {

// The message's lines without their CR LF; a line ending in a bare LF fails the test.
inline QList<std::string> linesOf(const QByteArray &message)
{
    QList<std::string> lines;
    for (const QByteArray &line : message.split('\n')) {
        EXPECT_TRUE(line.isEmpty() || line.endsWith('\r')) << "a bare LF in the message";
        lines.append(line.endsWith('\r') ? line.chopped(1).toStdString() : line.toStdString());
    }
    return lines;
}

// The header fields up to and including the last field's CR LF.
inline QByteArray headerBlock(const QByteArray &message)
{
    return message.left(message.indexOf("\r\n\r\n") + 2);
}

} // namespace tavix::test
