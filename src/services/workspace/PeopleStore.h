#pragma once

// The People list: the contacts the user added, kept in "people.json" in the application folder,
// and the operations over such lists. The store holds no list of its own: every operation takes a
// list and returns a new one, and the mail store publishes and saves the result. Nothing here
// throws; only load and save touch the disk, and every operation may run on any thread.

#include "core/base/Date.h"
#include "core/base/SerialQueue.h"
#include "core/model/MailAccount.h"
#include "core/model/MailModels.h"
#include "core/text/MessageRowText.h"
#include "services/workspace/MailPerson.h"
#include "services/workspace/PeopleMailIndex.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <mutex>
#include <optional>

namespace tavix {

namespace PeopleStore {

// The stored people of source userCreated, in file order; an address listed twice keeps its
// first entry. Empty when the file is missing, unreadable or does not decode whole.
QList<MailPerson> load();
// Writes the userCreated people, latest lastSeen first (ties keep their order). A file that is
// there but cannot be read or decoded is left as it is, so whatever it holds can still be
// recovered; write failures leave the previous file. Nothing is reported.
void save(const QList<MailPerson> &people);

// The accounts' addresses, normalized; those that cannot be addresses are left out.
QSet<QString> ownEmails(const QList<MailAccount> &accounts);
// The entries of an address header's display text in order, letters in their case: a name (empty
// when none was given) and an address, which is not checked. A comma inside a quoted name or
// inside angle brackets does not split an entry; an entry holding no address is dropped.
QList<MessageRowText::AddressEntry> parseAddresses(const QString &text);
// Whether the local part of the address (lower-cased) holds a word automated senders use, such as
// "noreply" or "alerts"; the domain is never looked at.
bool isAutomatedAddress(QStringView address);

QList<MailPerson> contactsOnly(const QList<MailPerson> &people);
// The contacts the People pane shows, in the given order: neither own addresses nor automated.
QList<MailPerson> personalPeople(const QList<MailPerson> &people, const QSet<QString> &ownEmails);

// The people with their counts and dates derived afresh from the senders and To recipients of
// the messages of Gmail accounts, names filled where empty, latest lastSeen first. Only listed
// userCreated people change; nobody is added. Without a Gmail account, `existing` as it is.
QList<MailPerson> ingestMessages(const QList<MailMessage> &messages, const QList<MailAccount> &accounts,
                                 const QSet<QString> &ownEmails, const QList<MailPerson> &existing);
// The same count over an index of the messages: a look-up per contact rather than a pass that
// parses every message.
QList<MailPerson> ingestMessages(const PeopleMailIndex &messages, const QList<MailAccount> &accounts,
                                 const QSet<QString> &ownEmails, const QList<MailPerson> &existing);
// The same list in the same order, with isNew cleared on the person of that address (as typed:
// it is normalized first). An address that cannot be one changes nothing.
QList<MailPerson> markSeen(const QString &email, const QList<MailPerson> &people);
// The list with a new userCreated person (cleaned name, normalized address, count 0, both dates
// `now`, isNew set), latest lastSeen first, the new person ahead of any with the same date.
// Nothing when the address cannot be one or is already listed.
std::optional<QList<MailPerson>> addContact(const QString &displayName, const QString &email,
                                            const std::optional<QUuid> &accountId,
                                            const QList<MailPerson> &people, Date now = Date::now());

} // namespace PeopleStore

// Saves of the People list one at a time, on one worker: a slow older snapshot never lands on disk
// after a newer one, and saves asked for while one is written collapse into one write of the newest
// list.
class PeopleSaveQueue {
public:
    PeopleSaveQueue() = default;

    // Takes its own copy of the list; the caller never waits for the disk.
    void save(QList<MailPerson> people);
    void waitUntilIdle() { m_queue.waitUntilIdle(); }
    // How many writes the worker has made (tests).
    int writes() const;

private:
    mutable std::mutex m_mutex; // guards the two below
    std::optional<QList<MailPerson>> m_newest;
    int m_writes = 0;
    // Last, so the worker ends (finishing the queued write) before the list it reads goes away.
    SerialQueue m_queue{QStringLiteral("com.hollowfen.mail.people-save")};
};

} // namespace tavix
