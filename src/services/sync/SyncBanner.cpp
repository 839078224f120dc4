/*
 * Builds the sync banner as one text of paragraphs, later takes single paragraphs out of it again,
 * and picks the new mail to announce. Joining and splitting share one separator, so a change to it
 * must reach both. No state is kept between calls: the caller stores the banner and records which
 * message ids are known.
 */
#include "services/sync/SyncBanner.h"

#include <algorithm>

namespace tavix::SyncBanner {

namespace {

const QString blankLine = QStringLiteral("\n\n");

} // namespace

std::optional<QString> compose(const QStringList &notes, const std::optional<QString> &protectedFileError,
                               bool hasServerMail)
{
    QStringList distinct;
    for (const QString &note : notes) {
        // A list rather than a set, so notes keep the order in which they first came.
        if (!distinct.contains(note))
            distinct.append(note);
    }
    if (distinct.isEmpty())
        return protectedFileError;
    QString text = distinct.join(blankLine);
    // Each prepend goes above the last, so the protected-file text ends up on top.
    if (hasServerMail)
        text.prepend(savedMailSentence + blankLine);
    if (protectedFileError)
        text.prepend(*protectedFileError + blankLine);
    return text;
}

std::optional<QString> withoutAccountProblems(const std::optional<QString> &banner, const QString &displayName,
                                              const std::optional<QString> &protectedFileError)
{
    if (!banner)
        return banner;
    // The colon and space keep "Work" from matching a line of "Work 2: …".
    const QString prefix = displayName + QStringLiteral(": ");
    QStringList kept;
    bool removed = false;
    for (const QString &line : banner->split(blankLine)) {
        if (line.startsWith(prefix))
            removed = true;
        else
            kept.append(line);
    }
    if (!removed)
        return banner;
    // The saved-mail sentence, the protected-file text and empty pieces do not count as problems,
    // so they alone cannot keep the banner up.
    const bool problemLeft = std::any_of(kept.cbegin(), kept.cend(), [&](const QString &line) {
        return line != savedMailSentence && (!protectedFileError || line != *protectedFileError) && !line.isEmpty();
    });
    if (!problemLeft)
        return protectedFileError;
    return kept.join(blankLine);
}

QList<MailMessage> announcements(const QList<MailMessage> &messages, const QSet<QString> &known, bool vipOnly,
                                 const QSet<QString> &vipSenders)
{
    QSet<QString> vips;
    for (const QString &address : vipSenders)
        vips.insert(address.trimmed().toLower());
    QList<MailMessage> candidates;
    for (const MailMessage &message : messages) {
        if (message.folder != MailFolder::inbox || !message.unread || known.contains(message.id))
            continue;
        if (vipOnly && !vips.contains(message.fromEmail.trimmed().toLower()))
            continue;
        candidates.append(message);
    }
    // Sorting comes before the cut: of eight candidates the five newest stay, and equal dates keep
    // their given order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const MailMessage &a, const MailMessage &b) { return b.date < a.date; });
    if (candidates.size() > notificationsPerPass)
        candidates.resize(notificationsPerPass);
    return candidates;
}

QString notificationTitle(const MailMessage &message)
{
    return message.fromName.isEmpty() ? message.fromEmail : message.fromName;
}

} // namespace tavix::SyncBanner
