#pragma once

// The ranked recipients a compose address field offers while the user types, and the display form
// ("Name <address>") of an entry once it is committed. Candidates come from the draft's address
// fields, the people list, the parties of every cached message and the recent recipients; a
// candidate keeps the first name met for its address. Pure functions over values.
//
// The people and the cached mail change far less often than a key is pressed, so their part is
// gathered once into a `Pool` (names lower-cased and split, sort keys made) and each keystroke only
// adds the draft's fields and the recent recipients to it and scores the candidates.

#include "core/model/MailModels.h"
#include "services/mailviews/ContactSuggestions.h"
#include "services/workspace/MailPerson.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavix::ComposeAddressSuggestions {

// One address with what the ranking reads of it, prepared once.
struct Candidate {
    PersonSuggestion suggestion; // bare address (trimmed, lower-case), cleaned name, source
    QString loweredName;
    QStringList nameWords;  // the lower-cased name split at white space
    QString localPart;      // the address before its first "@"
    QStringList localParts; // the local part split at "."
    QString sortKey;        // the lower-cased name, or the address without one, canonically composed
    QString haystack;       // the lower-cased name and the address, for turning most candidates away at once
    bool automated = false; // offered never, though its name still dresses a typed entry
};

// The candidates of a run of occurrences, one per bare address, in the order first met.
class CandidateSet {
public:
    // An occurrence of an address: dropped when the address is not usable; a candidate without a
    // name takes the first name met later (with that occurrence's source); a name stays.
    void consider(const QString &name, const QString &email, PersonSource source);
    const Candidate *find(const QString &bareAddress) const;
    const QList<Candidate> &candidates() const { return m_candidates; }

private:
    QHash<QString, qsizetype> m_positions;
    QList<Candidate> m_candidates;
};

// The people's and the cached mail's candidates: each person, then each message's sender, To and
// Cc entries, in list order.
struct Pool {
    CandidateSet mail;
};
Pool gather(const QList<MailPerson> &people, const QList<MailMessage> &messages,
            const ContactSuggestions::AddressParser &parse);

// At most `limit` suggestions for the typed `query`, best first. `draftFields` are the draft's To,
// Cc and Bcc texts; `history` the recent recipients; addresses in `excluding` or `ownEmails`
// (any case, spaces around them) and automated senders are never offered.
QList<PersonSuggestion> matching(const QString &query, const QStringList &draftFields, const Pool &pool,
                                 const QStringList &history, const QSet<QString> &excluding,
                                 const QSet<QString> &ownEmails, qsizetype limit);
QList<PersonSuggestion> matching(const QString &query, const QStringList &draftFields, const QList<MailPerson> &people,
                                 const QList<MailMessage> &messages, const QStringList &history,
                                 const QSet<QString> &excluding, const QSet<QString> &ownEmails, qsizetype limit);

// The entry as a chip shows it: "Name <address>" when the entry or the draft, people or mail
// name its (first) address, the address alone (letters as typed) when nobody does, and the
// trimmed text when it holds no usable address.
QString displayEntry(const QString &entry, const QStringList &draftFields, const Pool &pool);
QString displayEntry(const QString &entry, const QStringList &draftFields, const QList<MailPerson> &people,
                     const QList<MailMessage> &messages);

// "Name <address>", the name quoted when it holds a character that would otherwise split the list
// or end the name ("Doe, Jane" stays one recipient); the address alone without a name.
QString entryText(const QString &name, const QString &address);

// The address of a "Name <address>" text or of a bare one, trimmed and lower-cased; the text
// between the first "<" and the last ">" when both are there.
QString bareEmail(const QString &text);
// The words of a text, split at white space and line breaks.
QStringList wordsOf(QStringView text);
// Holds "@" that is not its first character, and after the last "@" a "." neither first nor last.
bool isUsableAddress(const QString &address);

} // namespace tavix::ComposeAddressSuggestions
