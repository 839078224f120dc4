/*
 * Reduces a message's ids and subject to comparable strings, then uses them in two separate ways
 * to decide what belongs together. Raw ids pass through bareMessageId and are lower-cased before
 * any comparison, whether they come one at a time or from a bracketed list. conversationKey looks
 * at one message and takes the first id or subject that its order of preference yields, while
 * sameConversation compares two messages and accepts any shared id. Both fall back on the
 * normalised subject. No state is kept between calls.
 */
#include "core/mail/MailThreadKey.h"

#include "core/text/DisplayText.h"
#include "core/base/TextSemantics.h"

#include <QSet>

#include <array>

namespace tavix::MailThreadKey {

std::optional<QString> bareMessageId(const std::optional<QString> &messageId)
{
    if (!messageId)
        return std::nullopt;
    QString id = text::trimmedWhitespaceAndNewlines(*messageId);
    // The closing bracket goes only if an opening one was found: "<a@b" becomes "a@b", but "a@b>"
    // stays as it is.
    if (id.startsWith(u'<')) {
        id.remove(0, 1);
        if (id.endsWith(u'>'))
            id.chop(1);
    }
    // White space may also stand inside the brackets: "< a@b >" is " a@b " at this point. "< >"
    // becomes empty here and gives nothing.
    id = text::trimmedWhitespaceAndNewlines(id);
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

std::optional<QString> normalizeMessageId(const std::optional<QString> &messageId)
{
    std::optional<QString> id = bareMessageId(messageId);
    if (id)
        *id = text::lowercased(*id);
    return id;
}

QStringList bareMessageIdList(const std::optional<QString> &value)
{
    if (!value || value->isEmpty())
        return {};
    // Each id is cut from the text between its brackets, which hold neither bracket, so only
    // white space is left to trim from it.
    QStringList ids;
    const QStringView text(*value);
    qsizetype start = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'<') {
            // A second "<" before any ">" starts the id afresh, so "<a <b@c>" gives only "b@c".
            start = i + 1;
        } else if (text[i] == u'>') {
            if (start >= 0) {
                const QStringView id = text::trimmedWhitespaceAndNewlinesView(text.sliced(start, i - start));
                if (!id.isEmpty())
                    ids.append(id.toString());
            }
            start = -1;
        }
    }
    // White space doesn't split an unbracketed value: "a@b c@d" comes back as one id.
    if (ids.isEmpty()) {
        if (auto id = bareMessageId(*value))
            ids.append(*id);
    }
    return ids;
}

QStringList parseMessageIdList(const std::optional<QString> &value)
{
    QStringList ids = bareMessageIdList(value);
    for (QString &id : ids)
        id = text::lowercased(id);
    return ids;
}

} // namespace tavix::MailThreadKey

namespace tavix::MailThreadKey {

namespace {

// Only the first prefix that matches is removed per round; the order matters for nothing else.
constexpr std::array<QStringView, 9> replyPrefixes{u"re:", u"fwd:", u"fw:", u"aw:", u"antw:", u"sv:", u"vs:", u"enc:", u"tr:"};

// Lower-casing here is what lets leadingPrefix find "RE:" with a case-sensitive comparison.
QString cleanedSubject(const QString &subject)
{
    return text::lowercased(text::trimmedWhitespaceAndNewlines(
        DisplayText::displayText(subject, DisplayTextRole::header)));
}

// The returned view points into the constant table, not into the subject, so normalize can still
// use its size while changing the text.
std::optional<QStringView> leadingPrefix(QStringView subject)
{
    for (const QStringView prefix : replyPrefixes) {
        if (subject.startsWith(prefix))
            return prefix;
    }
    return std::nullopt;
}

// A Message-ID alone doesn't count, so such mail can still be linked by subject.
bool hasThreadHeader(const MailMessage &message)
{
    return message.inReplyTo.has_value() || !message.references.isEmpty();
}

} // namespace

QStringList messageIds(const MailMessage &message)
{
    return messageIds(message.internetMessageId, message.inReplyTo, message.references);
}

QStringList messageIds(const std::optional<QString> &internetMessageId, const std::optional<QString> &inReplyTo,
                       const QStringList &references)
{
    QStringList ids;
    if (auto id = normalizeMessageId(internetMessageId))
        ids.append(*id);
    if (auto id = normalizeMessageId(inReplyTo))
        ids.append(*id);
    for (const QString &reference : references) {
        if (auto id = normalizeMessageId(reference))
            ids.append(*id);
    }
    // One element may hold several ids: "<a@x> <b@x>" yields "a@x> <b@x" in the loop above, and
    // the two separate ids only here.
    if (!references.isEmpty())
        ids.append(parseMessageIdList(references.join(u' ')));
    return ids;
}

QString normalize(const QString &subject)
{
    QString text = cleanedSubject(subject);
    // Each round shortens the text, so the loop ends: "Re: Fwd: Plan" goes from "re: fwd: plan" to
    // "fwd: plan" to "plan".
    for (;;) {
        text = text::trimmedWhitespaceAndNewlines(text);
        const auto prefix = leadingPrefix(text);
        if (!prefix)
            break;
        text.remove(0, prefix->size());
    }
    return text;
}

bool hasReplyPrefix(const QString &subject)
{
    return leadingPrefix(cleanedSubject(subject)).has_value();
}

QString conversationKey(const MailMessage &message)
{
    const QString idPrefix = QStringLiteral("id:");
    // References come first because they start with the oldest ancestor: a reply listing "<A@x>"
    // and "<b@x>" gets "id:a@x", the same key as an opening message whose own id is A@x.
    for (const QString &reference : message.references) {
        if (auto root = normalizeMessageId(reference))
            return idPrefix + *root;
    }
    if (!message.references.isEmpty()) {
        const QStringList parsed = parseMessageIdList(message.references.join(u' '));
        if (!parsed.isEmpty())
            return idPrefix + parsed.first();
    }
    if (auto id = normalizeMessageId(message.inReplyTo))
        return idPrefix + *id;
    if (auto id = normalizeMessageId(message.internetMessageId))
        return idPrefix + *id;
    const QString subject = normalize(message.subject);
    if (!subject.isEmpty())
        return QStringLiteral("subj:") + subject;
    // Using the record's own id keeps messages with neither ids nor subject from all sharing one
    // key.
    return QStringLiteral("msg:") + message.id;
}

bool sameConversation(const MailMessage &a, const MailMessage &b)
{
    if (a.accountId != b.accountId)
        return false;
    const QStringList idsA = messageIds(a);
    const QStringList idsB = messageIds(b);
    if (!idsA.isEmpty() && !idsB.isEmpty()) {
        const QSet<QString> setA(idsA.cbegin(), idsA.cend());
        for (const QString &id : idsB) {
            if (setA.contains(id))
                return true;
        }
    }
    // Subjects link only mail that has no thread header at all.
    if (hasThreadHeader(a) || hasThreadHeader(b))
        return false;
    const QString subject = normalize(a.subject);
    if (subject.isEmpty() || subject != normalize(b.subject))
        return false;
    // Two separate "Invoice" messages stay apart, while "Invoice" and "Re: Invoice" join.
    return hasReplyPrefix(a.subject) || hasReplyPrefix(b.subject);
}

bool includeInConversation(const MailMessage &candidate, const MailMessage &viewing)
{
    // Tested before the folders, so the viewed message itself is kept wherever it lies.
    if (candidate.id == viewing.id)
        return true;
    if (candidate.folder == MailFolder::mindful)
        return false;
    return candidate.folder != MailFolder::trash || viewing.folder == MailFolder::trash;
}

} // namespace tavix::MailThreadKey
