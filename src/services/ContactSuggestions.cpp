/*
 * Offers people to write to while an address is being typed, drawn from the saved people and from
 * the senders and recipients of mail. Candidates are gathered first, one per normalized address,
 * then narrowed by the typed text, sorted and only then cut to the limit, so the cut keeps the
 * first in sort order rather than the first found. The user's own addresses and the people the
 * user created are left out.
 */
#include "services/ContactSuggestions.h"

#include "core/base/TextSemantics.h"
#include "core/model/MailCredentials.h"

#include <QCollator>
#include <QHash>

#include <algorithm>

namespace tavix::ContactSuggestions {

QList<PersonSuggestion> suggestions(const QList<MailPerson> &people, const QList<MailMessage> &messages,
                                    const QSet<QString> &ownEmails, const QString &typed, qsizetype limit,
                                    const AddressParser &parse)
{
    if (limit <= 0)
        return {};
    QSet<QString> contacts;
    for (const MailPerson &person : people)
        if (person.source == PersonSource::userCreated)
            contacts.insert(person.normalizedEmail);

    // Positions stay valid because candidates only grows while this map is in use; the filter and
    // the sort come later.
    QHash<QString, qsizetype> positionOf;
    QList<PersonSuggestion> candidates;
    const auto consider = [&](const QString &name, const QString &email) {
        const std::optional<QString> normalized = MailCredentials::normalizedAddress(email);
        if (!normalized || ownEmails.contains(*normalized) || contacts.contains(*normalized))
            return;
        const QString &address = *normalized;
        const auto held = positionOf.constFind(address);
        if (held != positionOf.cend()) {
            PersonSuggestion &candidate = candidates[*held];
            // A later sighting only fills a missing name: an address seen as "", "Ann" and then
            // "Ann B." is shown as "Ann".
            if (candidate.displayName.isEmpty())
                candidate.displayName = text::trimmedWhitespaceAndNewlines(name);
            return;
        }
        positionOf.insert(address, candidates.size());
        candidates.append({address, text::trimmedWhitespaceAndNewlines(name), PersonSource::mailDiscovered});
    };
    // People are considered before mail, so a saved name wins over one in a message header.
    for (const MailPerson &person : people)
        consider(person.displayName, person.normalizedEmail);
    for (const MailMessage &message : messages) {
        consider(message.fromName, message.fromEmail);
        for (const MessageRowText::AddressEntry &entry : parse(message.to))
            consider(entry.name, entry.email);
    }

    const QString needle = MailCredentials::normalizeEmail(typed);
    if (!needle.isEmpty()) {
        candidates.removeIf([&](const PersonSuggestion &candidate) {
            return !candidate.displayName.toLower().contains(needle) && !candidate.email.contains(needle);
        });
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(candidates.begin(), candidates.end(), [&](const PersonSuggestion &a, const PersonSuggestion &b) {
        // Named people come before bare addresses, so below this point both keys are of the same
        // kind.
        if (a.displayName.isEmpty() != b.displayName.isEmpty())
            return !a.displayName.isEmpty();
        const QString &keyA = a.displayName.isEmpty() ? a.email : a.displayName;
        const QString &keyB = b.displayName.isEmpty() ? b.email : b.displayName;
        return collator.compare(keyA, keyB) < 0;
    });
    if (candidates.size() > limit)
        candidates.resize(limit);
    return candidates;
}

} // namespace tavix::ContactSuggestions
