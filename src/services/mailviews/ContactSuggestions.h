#pragma once

// People the user has written with but not saved as contacts, for the add-contact sheet: senders
// and To recipients of the cached mail, and people entries the user did not create. Pure.

#include "core/model/MailModels.h"
#include "core/text/MessageRowText.h"
#include "services/workspace/MailPerson.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>

namespace tavix {

struct PersonSuggestion {
    QString email;       // normalized
    QString displayName; // trimmed; may be empty
    PersonSource source = PersonSource::mailDiscovered;

    friend bool operator==(const PersonSuggestion &, const PersonSuggestion &) = default;
};

namespace ContactSuggestions {

// How a To text splits into (name, address) pairs; the store passes a remembering one.
using AddressParser = std::function<const QList<MessageRowText::AddressEntry> &(const QString &)>;

// Every (name, address) the people and the cached mail hold, in order: each person with its own
// source, then each message's sender and To entries, and its Cc entries when `withCc`, as
// discovered in mail. The add-contact sheet and the compose fields gather from this one walk.
template <typename Visit>
void forEachParty(const QList<MailPerson> &people, const QList<MailMessage> &messages, const AddressParser &parse,
                  bool withCc, Visit &&visit)
{
    for (const MailPerson &person : people)
        visit(person.displayName, person.normalizedEmail, person.source);
    for (const MailMessage &message : messages) {
        visit(message.fromName, message.fromEmail, PersonSource::mailDiscovered);
        for (const MessageRowText::AddressEntry &entry : parse(message.to))
            visit(entry.name, entry.email, PersonSource::mailDiscovered);
        if (!withCc)
            continue;
        for (const MessageRowText::AddressEntry &entry : parse(message.cc))
            visit(entry.name, entry.email, PersonSource::mailDiscovered);
    }
}

// Every person `suggestions` can offer, in its order, with the name lower-cased for matching once.
struct Candidate {
    PersonSuggestion suggestion;
    QString loweredName;

    friend bool operator==(const Candidate &, const Candidate &) = default;
};
QList<Candidate> candidates(const QList<MailPerson> &people, const QList<MailMessage> &messages,
                            const QSet<QString> &ownEmails, const AddressParser &parse);
// The first `limit` of `candidates` matching the typed text; the same answer as `suggestions`.
QList<PersonSuggestion> matching(const QList<Candidate> &candidates, const QString &typed, qsizetype limit);

// At most `limit` suggestions matching the typed text (in a name or an address, any case): named
// ones first, each group in the user's alphabetical order. A candidate takes the first non-empty
// name met (people entries first, then each message's sender and To in list order).
QList<PersonSuggestion> suggestions(const QList<MailPerson> &people, const QList<MailMessage> &messages,
                                    const QSet<QString> &ownEmails, const QString &typed, qsizetype limit,
                                    const AddressParser &parse);

} // namespace ContactSuggestions
} // namespace tavix
