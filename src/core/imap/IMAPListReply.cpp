#include "core/imap/IMAPListReply.h"

#include <functional>
#include <optional>

namespace tavix {

namespace {

using IMAPWire::ReplyLine;
using IMAPWire::Tokens;

// One "* LIST" response after its keyword: "(" attributes ")" SP delimiter SP mailbox. The name is
// an atom or quoted string on the line, or the literal the line ends in; a literal cut short by the
// end of the reply names nothing.
// `count` is called for the mailbox and for each of its attributes.
std::optional<ListedMailbox> readListResponse(Tokens &tokens, const ReplyLine &line,
                                              const std::function<void()> &count)
{
    ListedMailbox mailbox;
    if (!tokens.take('('))
        return std::nullopt;
    for (;;) {
        tokens.skipSpaces();
        if (tokens.take(')'))
            break;
        const QByteArrayView attribute = tokens.atom();
        if (attribute.isEmpty())
            return std::nullopt;
        count();
        mailbox.attributes.append(QString::fromUtf8(attribute));
    }
    if (!tokens.take(' '))
        return std::nullopt;
    if (tokens.peek() == '"') {
        if (!tokens.quoted())
            return std::nullopt;
    } else if (tokens.atom().isEmpty()) { // NIL: a flat namespace
        return std::nullopt;
    }
    if (!tokens.take(' '))
        return std::nullopt;
    std::optional<QByteArray> name;
    if (tokens.atEnd() && line.literal) {
        if (!line.cutShort)
            name = line.literal->toByteArray();
    } else if (tokens.peek() == '"') {
        name = tokens.quoted();
    } else if (tokens.peek() != '{') { // a brace that announces nothing starts no atom either
        if (const QByteArrayView atom = tokens.atom(); !atom.isEmpty())
            name = atom.toByteArray();
    }
    if (!name || name->isEmpty())
        return std::nullopt;
    count();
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

QList<ListedMailbox> parseListReply(QByteArrayView reply, const IMAPWire::ReadLimits &limits)
{
    QList<ListedMailbox> mailboxes;
    IMAPWire::ReplyLines lines(reply, limits);
    qsizetype entries = 0;
    const auto count = [&] { limits.checkEntryCount(++entries); };
    // Only the first line of a response starts one; the lines after a literal continue it.
    bool startsResponse = true;
    while (const std::optional<ReplyLine> line = lines.next()) {
        Tokens tokens(line->text);
        if (startsResponse && tokens.takeWord("* LIST ")) {
            if (auto mailbox = readListResponse(tokens, *line, count))
                mailboxes.append(std::move(*mailbox));
        }
        startsResponse = !line->literal;
    }
    return mailboxes;
}

} // namespace tavix
