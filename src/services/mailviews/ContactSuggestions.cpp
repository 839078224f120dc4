#include "services/mailviews/ContactSuggestions.h"

#include "core/base/TextSemantics.h"
#include "core/model/MailCredentials.h"

#include <QCollator>
#include <QHash>

#include <algorithm>

namespace tavix::ContactSuggestions {

QList<Candidate> candidates(const QList<MailPerson> &people, const QList<MailMessage> &messages,
                            const QSet<QString> &ownEmails, const AddressParser &parse)
{
    QSet<QString> contacts;
    for (const MailPerson &person : people)
        if (person.source == PersonSource::userCreated)
            contacts.insert(person.normalizedEmail);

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
            if (candidate.displayName.isEmpty())
                candidate.displayName = text::trimmedWhitespaceAndNewlines(name);
            return;
        }
        positionOf.insert(address, candidates.size());
        candidates.append({address, text::trimmedWhitespaceAndNewlines(name), PersonSource::mailDiscovered});
    };
    forEachParty(people, messages, parse, false,
                 [&](const QString &name, const QString &email, PersonSource) { consider(name, email); });

    // Ordered once for every keystroke: filtering a stably sorted list keeps the order that sorting
    // the filtered list would give.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(candidates.begin(), candidates.end(), [&](const PersonSuggestion &a, const PersonSuggestion &b) {
        if (a.displayName.isEmpty() != b.displayName.isEmpty())
            return !a.displayName.isEmpty();
        const QString &keyA = a.displayName.isEmpty() ? a.email : a.displayName;
        const QString &keyB = b.displayName.isEmpty() ? b.email : b.displayName;
        return collator.compare(keyA, keyB) < 0;
    });
    QList<Candidate> ordered;
    ordered.reserve(candidates.size());
    for (PersonSuggestion &candidate : candidates) {
        QString lowered = candidate.displayName.toLower();
        ordered.append({std::move(candidate), std::move(lowered)});
    }
    return ordered;
}

QList<PersonSuggestion> matching(const QList<Candidate> &candidates, const QString &typed, qsizetype limit)
{
    QList<PersonSuggestion> found;
    if (limit <= 0)
        return found;
    const QString needle = MailCredentials::normalizeEmail(typed);
    for (const Candidate &candidate : candidates) {
        if (!needle.isEmpty() && !candidate.loweredName.contains(needle) && !candidate.suggestion.email.contains(needle))
            continue;
        found.append(candidate.suggestion);
        if (found.size() == limit)
            break;
    }
    return found;
}

QList<PersonSuggestion> suggestions(const QList<MailPerson> &people, const QList<MailMessage> &messages,
                                    const QSet<QString> &ownEmails, const QString &typed, qsizetype limit,
                                    const AddressParser &parse)
{
    if (limit <= 0)
        return {};
    return matching(candidates(people, messages, ownEmails, parse), typed, limit);
}

} // namespace tavix::ContactSuggestions
