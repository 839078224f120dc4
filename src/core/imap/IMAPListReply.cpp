#include "core/imap/IMAPListReply.h"

#include "core/base/Tokens.h"

#include <optional>

namespace tavix {

namespace {

// A reader over one reply's bytes; every step stays inside the buffer, so a truncated or hostile
// reply can only end the response early.
class ListReader {
public:
    explicit ListReader(QByteArrayView bytes) : m_bytes(bytes) {}

    bool atEnd() const { return m_pos >= m_bytes.size(); }
    char peek() const { return atEnd() ? '\0' : m_bytes[m_pos]; }

    bool take(char c)
    {
        if (atEnd() || m_bytes[m_pos] != c)
            return false;
        ++m_pos;
        return true;
    }

    // The keyword, compared without regard to letter case.
    bool takeWord(QByteArrayView word)
    {
        if (m_bytes.size() - m_pos < word.size())
            return false;
        for (qsizetype i = 0; i < word.size(); ++i) {
            char c = m_bytes[m_pos + i];
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
            if (c != word[i])
                return false;
        }
        m_pos += word.size();
        return true;
    }

    // Everything up to the next space, parenthesis or line end.
    QByteArrayView atom()
    {
        const qsizetype start = m_pos;
        while (!atEnd()) {
            const char c = m_bytes[m_pos];
            if (c == ' ' || c == '(' || c == ')' || c == '\r' || c == '\n')
                break;
            ++m_pos;
        }
        return m_bytes.sliced(start, m_pos - start);
    }

    // A quoted string with its backslash escapes undone; nothing when it is not closed on its line.
    std::optional<QByteArray> quoted()
    {
        if (!take('"'))
            return std::nullopt;
        QByteArray value;
        while (!atEnd()) {
            const char c = m_bytes[m_pos++];
            if (c == '"')
                return value;
            if (c == '\r' || c == '\n')
                return std::nullopt;
            if (c == '\\') {
                if (atEnd())
                    return std::nullopt;
                value.append(m_bytes[m_pos++]);
                continue;
            }
            value.append(c);
        }
        return std::nullopt;
    }

    // "{n}" or "{n+}", CR LF and the n bytes after it; nothing when the marker is malformed or the
    // bytes run out.
    std::optional<QByteArray> literal()
    {
        const qsizetype start = m_pos;
        if (!take('{'))
            return std::nullopt;
        qint64 count = 0;
        qsizetype digits = 0;
        while (!atEnd() && isAsciiDigit(m_bytes[m_pos])) {
            count = count * 10 + (m_bytes[m_pos] - '0');
            ++m_pos;
            // No literal can be longer than the reply that carries it.
            if (++digits > 18 || count > m_bytes.size()) {
                m_pos = start;
                return std::nullopt;
            }
        }
        take('+');
        if (digits == 0 || !take('}') || !take('\r') || !take('\n') || m_bytes.size() - m_pos < count) {
            m_pos = start;
            return std::nullopt;
        }
        const QByteArray value = m_bytes.sliced(m_pos, count).toByteArray();
        m_pos += count;
        return value;
    }

    // An IMAP string in any of its three forms.
    std::optional<QByteArray> astring()
    {
        if (peek() == '"')
            return quoted();
        if (peek() == '{')
            return literal();
        const QByteArrayView word = atom();
        if (word.isEmpty())
            return std::nullopt;
        return word.toByteArray();
    }

    // Moves past the end of the current response: its line and any literals it announces, which
    // may themselves hold CR LF.
    void skipResponse()
    {
        while (!atEnd()) {
            const char c = m_bytes[m_pos];
            if (c == '{' && literal())
                continue;
            ++m_pos;
            if (c == '\n' && m_pos >= 2 && m_bytes[m_pos - 2] == '\r')
                return;
        }
    }

private:
    QByteArrayView m_bytes;
    qsizetype m_pos = 0;
};

// One "* LIST" response after its keyword: "(" attributes ")" SP delimiter SP mailbox.
std::optional<ListedMailbox> readListResponse(ListReader &reader)
{
    ListedMailbox mailbox;
    if (!reader.take('('))
        return std::nullopt;
    for (;;) {
        while (reader.take(' ')) {
        }
        if (reader.take(')'))
            break;
        const QByteArrayView attribute = reader.atom();
        if (attribute.isEmpty())
            return std::nullopt;
        mailbox.attributes.append(QString::fromUtf8(attribute));
    }
    if (!reader.take(' '))
        return std::nullopt;
    if (reader.peek() == '"') {
        if (!reader.quoted())
            return std::nullopt;
    } else if (reader.atom().isEmpty()) { // NIL: a flat namespace
        return std::nullopt;
    }
    if (!reader.take(' '))
        return std::nullopt;
    const auto name = reader.astring();
    if (!name || name->isEmpty())
        return std::nullopt;
    mailbox.name = QString::fromUtf8(*name);
    return mailbox;
}

} // namespace

bool ListedMailbox::hasAttribute(QStringView attribute) const
{
    for (const QString &own : attributes) {
        if (own.compare(attribute, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QList<ListedMailbox> parseListReply(QByteArrayView reply)
{
    QList<ListedMailbox> mailboxes;
    ListReader reader(reply);
    while (!reader.atEnd()) {
        if (reader.takeWord("* LIST ")) {
            if (auto mailbox = readListResponse(reader))
                mailboxes.append(std::move(*mailbox));
        }
        reader.skipResponse();
    }
    return mailboxes;
}

} // namespace tavix
