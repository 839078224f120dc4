#pragma once

// A scripted IMAP dialogue for the fetch tests: the STARTTLS upgrade, then command and reply pairs
// whose tags are counted as the client counts them.

#include "core/model/MailAccount.h"
#include "FakeServer.h"
#include "TestErrors.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QUuid>

#include <ostream>

// Readable failure messages for the tests that include this.

namespace tavix::test {

// The account the scripted dialogues sign in to: Ada's, on the fake server at 127.0.0.1:port.
inline MailAccount scriptedAccount(quint16 port, MailProvider provider = MailProvider::custom,
                                   const QUuid &id = QUuid::createUuid())
{
    return MailAccount::make({.id = id,
                              .email = QStringLiteral("ada@example.com"),
                              .provider = provider,
                              .imapHost = QStringLiteral("127.0.0.1"),
                              .imapPort = port});
}

// One line the client must send, and one the server sends back, for steps a dialogue does not cover.
inline void expectLine(Script &script, const QByteArray &line)
{
    script.append({ScriptStep::Kind::Expect, line});
}

inline void sendLine(Script &script, const QByteArray &line)
{
    script.append({ScriptStep::Kind::Send, line + "\r\n"});
}

// A literal's lines as the server reads them, the last followed by the empty line that ends the command.
inline void expectLiteralLines(Script &script, const QByteArray &literal)
{
    for (const QByteArray &line : literal.split('\n'))
        expectLine(script, line.endsWith('\r') ? line.chopped(1) : line);
}

class IMAPFetchDialogue {
public:
    IMAPFetchDialogue()
    {
        m_script = parseScript(QStringLiteral("S: * OK IMAP ready\nC: A001 STARTTLS\nS: A001 OK Begin TLS now\nstarttls\n"));
    }

    // The next command must be exactly `command`; the reply is `untagged` and the tagged status.
    IMAPFetchDialogue &exchange(const QString &command, const QByteArray &untagged = {},
                                const QByteArray &status = "OK done")
    {
        const QString tag = nextTag();
        m_script.append({ScriptStep::Kind::Expect, (tag + QLatin1Char(' ') + command).toUtf8()});
        m_script.append({ScriptStep::Kind::Send, untagged + tag.toUtf8() + ' ' + status + "\r\n"});
        return *this;
    }
    // The same for a command that must match `pattern` (a regular expression over the command
    // without its tag).
    IMAPFetchDialogue &exchangeMatching(const QString &pattern, const QByteArray &untagged = {},
                                        const QByteArray &status = "OK done")
    {
        const QString tag = nextTag();
        m_script.append({ScriptStep::Kind::ExpectMatch, (tag + QLatin1Char(' ') + pattern).toUtf8()});
        m_script.append({ScriptStep::Kind::Send, untagged + tag.toUtf8() + ' ' + status + "\r\n"});
        return *this;
    }
    IMAPFetchDialogue &signIn()
    {
        return exchange(QStringLiteral("LOGIN \"ada@example.com\" \"secret\""), {}, "OK Logged in");
    }
    IMAPFetchDialogue &list(const QByteArray &untagged) { return exchange(QStringLiteral("LIST \"\" \"*\""), untagged); }
    IMAPFetchDialogue &select(const QString &quotedOrInbox, quint32 validity)
    {
        return exchange(QStringLiteral("SELECT ") + quotedOrInbox,
                        "* 3 EXISTS\r\n* OK [UIDVALIDITY " + QByteArray::number(validity) + "] UIDs valid\r\n",
                        "OK [READ-WRITE] Select completed");
    }
    IMAPFetchDialogue &searchAll(const QByteArray &uids)
    {
        return exchange(QStringLiteral("UID SEARCH ALL"), "* SEARCH " + uids + "\r\n");
    }
    // A header fetch of exactly these UIDs, in this order.
    IMAPFetchDialogue &headers(const QString &uids, const QByteArray &records, const QByteArray &status = "OK done")
    {
        return exchangeMatching(QStringLiteral("UID FETCH ") + QRegularExpression::escape(uids)
                                    + QStringLiteral(" \\(UID FLAGS INTERNALDATE BODYSTRUCTURE BODY\\.PEEK\\[HEADER\\.FIELDS .*\\] "
                                                     "BODY\\.PEEK\\[\\]<0\\.8192>\\)"),
                                records, status);
    }
    IMAPFetchDialogue &flags(const QString &uids, const QByteArray &records, const QByteArray &status = "OK done")
    {
        return exchange(QStringLiteral("UID FETCH ") + uids + QStringLiteral(" (UID FLAGS)"), records, status);
    }

    Script script() const { return m_script; }

    // One FETCH response of a header fetch: the header block and the message's first bytes.
    static QByteArray headerRecord(qint64 uid, const QByteArray &subject, const QByteArray &flags = {})
    {
        const QByteArray header = "Subject: " + subject + "\r\nFrom: Ada <ada@example.com>\r\n"
                                  "Date: Tue, 05 Mar 2024 10:20:30 +0000\r\n\r\n";
        const QByteArray body = header + "Body of " + subject + "\r\n";
        return "* " + QByteArray::number(uid) + " FETCH (UID " + QByteArray::number(uid) + " FLAGS (" + flags
            + ") INTERNALDATE \"05-Mar-2024 10:20:30 +0000\" BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 10 1)"
              " BODY[HEADER.FIELDS (FROM TO CC SUBJECT DATE MESSAGE-ID IN-REPLY-TO REFERENCES LIST-UNSUBSCRIBE "
              "LIST-UNSUBSCRIBE-POST)] {"
            + QByteArray::number(header.size()) + "}\r\n" + header + " BODY[]<0> {" + QByteArray::number(body.size())
            + "}\r\n" + body + ")\r\n";
    }
    static QByteArray flagRecord(qint64 uid, const QByteArray &flags)
    {
        return "* " + QByteArray::number(uid) + " FETCH (UID " + QByteArray::number(uid) + " FLAGS (" + flags + "))\r\n";
    }

private:
    QString nextTag() { return QStringLiteral("A%1").arg(m_tag++, 3, 10, QLatin1Char('0')); }

    Script m_script;
    int m_tag = 2;
};

} // namespace tavix::test
