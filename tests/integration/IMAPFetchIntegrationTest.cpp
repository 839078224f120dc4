// The account fetch, the connection test and body prefetch against the real Dovecot: special-use
// folders, held mail, UIDVALIDITY changes and a folder the server cannot open.
#include "core/access/AccountFetch.h"
#include "core/access/BodyPrefetch.h"

#include "core/model/MailClientError.h"
#include "core/store/MailboxValidityStore.h"
#include "core/model/StoredMessageRef.h"
#include "TestMailServers.h"
#include "TestErrors.h"

#include <gmock/gmock.h>

#include <QFile>
#include <QSslConfiguration>
#include <QTcpServer>

#include <functional>

namespace imap_fetch_integration_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::UnorderedElementsAre;
using Case = MailClientError::Case;

namespace {

// Each test gets its own user from SetUp, puts mail on the server, runs a fetch, connection test
// or prefetch, and compares the outcome with known subjects and UIDs or with state read back from
// the server. fetch() opens a new client per call, so no connection carries over between two
// fetches. A test that needs continuity passes the earlier messages back in as held mail, and
// saves the earlier validities under the account's id when a change of UIDVALIDITY matters.
const TestMailServers &servers()
{
    return TestMailServers::instance();
}

MailAccount accountOf(const TestUser &user)
{
    return MailAccount::make({.id = QUuid::createUuid(),
                              .email = user.address,
                              .provider = MailProvider::custom,
                              .imapHost = servers().host,
                              .imapPort = servers().imaps});
}

QByteArray message(const QByteArray &subject)
{
    return "From: Ada <ada@example.test>\r\nTo: you@example.test\r\nSubject: " + subject
        + "\r\nDate: Tue, 05 Mar 2024 10:20:30 +0000\r\nMessage-ID: <" + subject.toLower().replace(' ', '-')
        + "@example.test>\r\n\r\nAbout " + subject + ".\r\n";
}

// Subject by folder, in batch order.
QMap<MailFolder, QStringList> subjectsByFolder(const QList<MailMessage> &messages)
{
    // A folder gets a key only once a message in it turns up, so a folder without mail is absent
    // from the map, not present with an empty list.
    QMap<MailFolder, QStringList> result;
    for (const MailMessage &message : messages)
        result[message.folder].append(message.subject);
    return result;
}

// The test Dovecot's special-use mailbox of each folder.
QString dovecotName(MailFolder folder)
{
    const QString raw = rawValue(folder);
    // The inbox has its fixed IMAP name. For the others the first letter is raised, so "trash"
    // becomes "Trash".
    return folder == MailFolder::inbox ? QStringLiteral("INBOX") : raw.left(1).toUpper() + raw.mid(1);
}

// Returns the first match, or null if there is none. The pointer refers into the given list, so
// that list must outlive it and stay unchanged.
const MailMessage *find(const QList<MailMessage> &messages, const QString &subject)
{
    for (const MailMessage &message : messages) {
        if (message.subject == subject)
            return &message;
    }
    return nullptr;
}

class IMAPFetchIntegration : public testing::Test {
protected:
    // If the servers cannot be reached, the fatal check leaves SetUp before a user is created, and
    // the test body is not run. A new user per test means empty mailboxes, which the tests rely on
    // when they name UIDs such as 1 and 2 outright.
    void SetUp() override
    {
        ASSERT_NO_THROW(servers()) << "the test mail servers are not running";
        user = servers().createUser();
        ada = accountOf(user);
    }

    // Mail in four of the five folders, one inbox message already read.
    void deliverEverywhere()
    {
        // The order of delivery fixes the UIDs: "Inbox read" becomes 1 and "Inbox new" becomes 2,
        // and the scope test checks for exactly these.
        servers().deliver(user, message("Inbox read"), QStringLiteral("INBOX"), {QStringLiteral("\\Seen")});
        servers().deliver(user, message("Inbox new"));
        servers().deliver(user, message("Sent one"), QStringLiteral("Sent"));
        servers().deliver(user, message("Archived one"), QStringLiteral("Archive"));
        servers().deliver(user, message("Trashed one"), QStringLiteral("Trash"));
    }

    // Also checks, for each test that uses it, that the fetch closes its connection. Without held
    // mail in the call, the messages of the scope come back as new records.
    MailFetchBatch fetch(const MailFetchScope &scope, const QList<MailMessage> &cached = {})
    {
        IMAPClient client;
        MailFetchBatch batch = AccountFetch::fetchAccountMail(client, ada, auth(), 20, scope, cached, {});
        EXPECT_FALSE(client.isConnected());
        return batch;
    }
    MailAuthSession auth() const { return MailAuthSession::password(user.password); }

    TestUser user;
    MailAccount ada;
};

// One row of the scope test. The expected map holds only folders with mail, so Drafts does not
// appear in it even where the scope covers that folder.
struct ScopeCase {
    const char *name;
    MailFetchScope scope;
    QMap<MailFolder, QStringList> expected;
};
// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ScopeCase. Without it, a failure would print the row as raw bytes.
void PrintTo(const ScopeCase &row, std::ostream *out) { *out << row.name; }

class IMAPFetchScopes : public IMAPFetchIntegration, public testing::WithParamInterface<ScopeCase> {};

// New messages come in the server's order, which Dovecot keeps ascending.
const QStringList inbox{QStringLiteral("Inbox read"), QStringLiteral("Inbox new")};
// The test with the locked folder uses these lists too, but writes its own for the inbox, because
// held mail comes back in a different order from new mail.
const QStringList sent{QStringLiteral("Sent one")};
const QStringList archive{QStringLiteral("Archived one")};
const QStringList trash{QStringLiteral("Trashed one")};

} // namespace

TEST_P(IMAPFetchScopes, ReturnsTheFoldersOfTheScope)
{
    deliverEverywhere();
    const ScopeCase &row = GetParam();
    const MailFetchBatch batch = fetch(row.scope);

    EXPECT_EQ(subjectsByFolder(batch.messages), row.expected);
    EXPECT_EQ(batch.warning, std::nullopt);
    // Every folder of the scope that the server has, mail or not, reports its validity and window.
    QList<MailFolder> covered;
    // The order of this list matters: the loop below compares it with the reported validities
    // index by index. Drafts counts if the scope includes it, although no mail was delivered
    // there.
    for (const MailFolder folder : {MailFolder::inbox, MailFolder::sent, MailFolder::drafts, MailFolder::trash, MailFolder::archive}) {
        if (row.scope.includes(folder))
            covered.append(folder);
    }
    // Fatal, because the loop uses the index of one list on the other.
    ASSERT_EQ(batch.validityUpdates.size(), covered.size());
    for (qsizetype i = 0; i < covered.size(); ++i) {
        EXPECT_EQ(batch.validityUpdates[i].folder, covered[i]);
        EXPECT_EQ(batch.validityUpdates[i].validity, servers().uidValidity(user, dovecotName(covered[i])));
        // No validity has been saved for this new account, and a first sighting does not count as
        // a change.
        EXPECT_FALSE(batch.validityUpdates[i].changed);
        EXPECT_TRUE(batch.uidWindows.contains(covered[i]));
    }
    if (row.scope.includes(MailFolder::inbox)) {
        EXPECT_EQ(batch.uidWindows.value(MailFolder::inbox).uids, (QSet<qint64>{1, 2}));
        const MailMessage *read = find(batch.messages, QStringLiteral("Inbox read"));
        ASSERT_TRUE(read);
        EXPECT_FALSE(read->unread);
        // The stored id is derived from account, folder and UID, so it can be predicted from the
        // order of delivery.
        EXPECT_EQ(read->id, StoredMessageRef::makeId(ada.id, MailFolder::inbox, 1));
        EXPECT_EQ(read->fromName, QStringLiteral("Ada"));
        EXPECT_EQ(read->preview, QStringLiteral("About Inbox read."));
        EXPECT_EQ(read->internetMessageId, QStringLiteral("inbox-read@example.test"));
        EXPECT_TRUE(find(batch.messages, QStringLiteral("Inbox new"))->unread);
    }
    // The fetch only peeks: nothing became read on the server.
    EXPECT_EQ(servers().flags(user, QStringLiteral("INBOX")).value(2), QStringList());
}

// The last argument names each instance after its row, so a failure reads .../All and not .../0.
// googletest needs these names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    IMAPFetch, IMAPFetchScopes,
    testing::Values(ScopeCase{"All", MailFetchScope::all(),
                              {{MailFolder::inbox, inbox}, {MailFolder::sent, sent}, {MailFolder::archive, archive},
                               {MailFolder::trash, trash}}},
                    ScopeCase{"Inbox", MailFetchScope::inbox(), {{MailFolder::inbox, inbox}}},
                    ScopeCase{"NonInbox", MailFetchScope::nonInbox(),
                              {{MailFolder::sent, sent}, {MailFolder::archive, archive}, {MailFolder::trash, trash}}},
                    ScopeCase{"OneFolder", MailFetchScope::folder(MailFolder::archive), {{MailFolder::archive, archive}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(IMAPFetchIntegration, HeldMessagesGetFreshFlagsAndNewMailArrivesAsRecords)
{
    servers().deliver(user, message("First"));
    servers().deliver(user, message("Second"));
    QList<MailMessage> cached = fetch(MailFetchScope::inbox()).messages;
    ASSERT_EQ(cached.size(), 2);
    // A local edit shows which copy comes back: the held one, not a refetched header.
    for (MailMessage &held : cached)
        held.preview = QStringLiteral("held copy");

    // Plays the part of another client. UID 1 is "First", and it gains both flags after it was
    // fetched, so the held copy is out of date.
    servers().doveadm({QStringLiteral("flags"), QStringLiteral("add"), QStringLiteral("-u"), user.address,
                       QStringLiteral("\\Seen \\Flagged"), QStringLiteral("mailbox"), QStringLiteral("INBOX"),
                       QStringLiteral("uid"), QStringLiteral("1")});
    servers().deliver(user, message("Third"));
    const MailFetchBatch batch = fetch(MailFetchScope::inbox(), cached);

    ASSERT_EQ(batch.messages.size(), 3);
    EXPECT_EQ(batch.messages[0].subject, QStringLiteral("Third")); // new messages first
    EXPECT_EQ(batch.messages[0].preview, QStringLiteral("About Third."));
    EXPECT_EQ(batch.messages[1].subject, QStringLiteral("Second"));
    EXPECT_EQ(batch.messages[1].preview, QStringLiteral("held copy"));
    // The new message leads and the held ones follow, newest first: Third, Second, First. Index 2
    // is therefore UID 1, the one whose flags changed.
    const MailMessage &first = batch.messages[2];
    EXPECT_EQ(first.subject, QStringLiteral("First"));
    EXPECT_FALSE(first.unread);
    EXPECT_TRUE(first.starred);
    EXPECT_EQ(first.preview, QStringLiteral("held copy"));
    // The window covers held and new messages alike, not just the ones fetched this time.
    EXPECT_EQ(batch.uidWindows.value(MailFolder::inbox).uids, (QSet<qint64>{1, 2, 3}));
}

// The header batches, the flags of the held window and the refresh beyond it all leave at once;
// Dovecot answers the data of later commands before the first completes. Every message of the
// window comes back once, the held ones with the other client's flags, and so do the changed
// ones beyond the window.
TEST_F(IMAPFetchIntegration, PipelinedBatchesBringEveryMessageOnceWithFreshFlags)
{
    // With UIDs 1 to 130, the newest 100 are 31 to 130. Of these, 101 to 130 are held and 31 to
    // 100 must arrive as new records. UIDs 11 to 30 are neither held nor in the window, so they do
    // not come back.
    constexpr int count = 130;
    // The expectations below take the index in the subject to be the UID, so "Note 40" is the
    // message that doveadm addresses as 40.
    servers().importIntoInbox(user, count, [](int index) { return message("Note " + QByteArray::number(index)); });
    // Held: the oldest 10 (beyond the window of the newest 100) and the newest 30.
    QList<MailMessage> cached;
    for (const int uid : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) {
        // Built by hand, without a first fetch. The subject "held N" tells this copy from the
        // server's "Note N", and starting as unread makes a newly set \Seen visible.
        MailMessage held;
        held.id = StoredMessageRef::makeId(ada.id, MailFolder::inbox, uid);
        held.accountId = ada.id;
        held.folder = MailFolder::inbox;
        held.subject = QStringLiteral("held %1").arg(uid);
        held.unread = true;
        cached.append(held);
    }
    for (int uid = 101; uid <= count; ++uid) {
        // The copy brings account, folder and unread state along. Only id and subject have to be
        // replaced.
        MailMessage held = cached.first();
        held.id = StoredMessageRef::makeId(ada.id, MailFolder::inbox, uid);
        held.subject = QStringLiteral("held %1").arg(uid);
        cached.append(held);
    }
    // One UID from each group: 3 is held beyond the window, 40 is not held, and 120 is held inside
    // the window.
    servers().doveadm({QStringLiteral("flags"), QStringLiteral("add"), QStringLiteral("-u"), user.address,
                       QStringLiteral("\\Seen"), QStringLiteral("mailbox"), QStringLiteral("INBOX"), QStringLiteral("uid"),
                       QStringLiteral("3,40,120")});
    servers().doveadm({QStringLiteral("flags"), QStringLiteral("add"), QStringLiteral("-u"), user.address,
                       QStringLiteral("\\Flagged"), QStringLiteral("mailbox"), QStringLiteral("INBOX"), QStringLiteral("uid"),
                       QStringLiteral("130")});

    const MailFetchBatch batch = fetch(MailFetchScope::inbox(), cached);
    EXPECT_EQ(batch.warning, std::nullopt);
    // The pointers refer into batch.messages, which must stay unchanged while the map is in use.
    // Two messages with the same subject would share one entry, so a smaller map than list reveals
    // a duplicate.
    QMap<QString, const MailMessage *> bySubject;
    for (const MailMessage &message : batch.messages)
        bySubject.insert(message.subject, &message);
    // 70 new records, 30 held in the window, and the one held beyond it whose flags changed.
    EXPECT_EQ(batch.messages.size(), 101);
    EXPECT_EQ(bySubject.size(), 101) << "a message came back twice";
    for (int index = 31; index <= 100; ++index)
        EXPECT_TRUE(bySubject.contains(QStringLiteral("Note %1").arg(index))) << index;
    ASSERT_TRUE(bySubject.contains(QStringLiteral("Note 40")));
    EXPECT_FALSE(bySubject.value(QStringLiteral("Note 40"))->unread);
    ASSERT_TRUE(bySubject.contains(QStringLiteral("held 120")) && bySubject.contains(QStringLiteral("held 130")));
    EXPECT_FALSE(bySubject.value(QStringLiteral("held 120"))->unread);
    EXPECT_TRUE(bySubject.value(QStringLiteral("held 130"))->starred);
    // UID 101 was not touched on the server, so the fresh flags must reach only the messages they
    // belong to.
    EXPECT_TRUE(bySubject.value(QStringLiteral("held 101"))->unread);
    ASSERT_TRUE(bySubject.contains(QStringLiteral("held 3")));
    // The other nine held messages beyond the window did not change and are not returned, which is
    // why the total is 101 and not 110.
    EXPECT_FALSE(bySubject.value(QStringLiteral("held 3"))->unread);
}

TEST_F(IMAPFetchIntegration, AChangedUidValidityDropsHeldUIDsAndRefetches)
{
    servers().deliver(user, message("Before"));
    const MailFetchBatch first = fetch(MailFetchScope::inbox());
    // Saves the first fetch's validity as the known value. As the scope test shows, an account
    // with nothing saved reports no change.
    MailboxValidityStore::save(ada.id, first.validityUpdates);
    QList<MailMessage> cached = first.messages;
    // Marks the held copy, so the subject in the next batch tells whether it was reused or the
    // header was read again.
    cached[0].subject = QStringLiteral("stale copy");

    const quint32 old = servers().uidValidity(user, QStringLiteral("INBOX"));
    // The message itself stays in the mailbox. Only the validity changes, and with it the held UID
    // stops being a valid reference.
    servers().setUidValidity(user, QStringLiteral("INBOX"), old + 7);
    const MailFetchBatch batch = fetch(MailFetchScope::inbox(), cached);

    ASSERT_EQ(batch.messages.size(), 1);
    EXPECT_EQ(batch.messages[0].subject, QStringLiteral("Before")); // fetched anew, not the held copy
    EXPECT_THAT(batch.validityUpdates, ElementsAre(FolderValidityUpdate{MailFolder::inbox, old + 7, true}));
}

TEST_F(IMAPFetchIntegration, AFolderTheServerCannotOpenIsNamedWhileTheOthersSucceed)
{
    deliverEverywhere();
    // Supplies the held messages that the second fetch falls back on for the folder it cannot
    // open.
    const MailFetchBatch first = fetch(MailFetchScope::all());
    // Asks Dovecot where the mailbox lies on disk. trimmed() removes the line end from the
    // command's output, which would otherwise become part of the path.
    const QString trashPath = QString::fromUtf8(servers().doveadm({QStringLiteral("mailbox"), QStringLiteral("path"),
                                                                   QStringLiteral("-u"), user.address, QStringLiteral("Trash")}))
                                  .trimmed();
    // Still listed, but its SELECT fails on the server.
    const auto permissions = QFile::permissions(trashPath);
    if (!QFile::setPermissions(trashPath, QFileDevice::Permissions()))
        GTEST_SKIP() << "the Trash mailbox's folder cannot be locked here";
    const MailFetchBatch batch = fetch(MailFetchScope::all(), first.messages);
    // Put back before the checks, so that a failing one does not leave the folder locked.
    QFile::setPermissions(trashPath, permissions);

    EXPECT_EQ(batch.warning, QStringLiteral("Could not refresh trash. Showing saved mail for those folders."));
    // Held messages come newest first.
    const QStringList heldInbox{QStringLiteral("Inbox new"), QStringLiteral("Inbox read")};
    // Trash still contributes its message, taken from the held mail. The inbox list is reversed
    // from the first fetch because both messages are now held.
    EXPECT_EQ(subjectsByFolder(batch.messages),
              (QMap<MailFolder, QStringList>{{MailFolder::inbox, heldInbox}, {MailFolder::sent, sent},
                                             {MailFolder::archive, archive}, {MailFolder::trash, trash}}));
    // A window states which UIDs were seen on the server. Trash was not read this time, so it must
    // have none, or its absence would be taken for knowledge.
    EXPECT_FALSE(batch.uidWindows.contains(MailFolder::trash));
    EXPECT_TRUE(batch.uidWindows.contains(MailFolder::archive));
    for (const FolderValidityUpdate &update : batch.validityUpdates)
        EXPECT_NE(update.folder, MailFolder::trash);
}

TEST_F(IMAPFetchIntegration, ConnectionTestPassesAndFailsWithItsSentences)
{
    IMAPClient client;
    EXPECT_NO_THROW(client.testConnection(ada, auth()));

    // Reuses the client that has just passed, so a finished test must leave it ready for another.
    // Appending a character makes the password certain to differ.
    const auto wrongPassword = errorOf([&] { client.testConnection(ada, MailAuthSession::password(user.password + "x")); });
    ASSERT_TRUE(wrongPassword);
    EXPECT_EQ(wrongPassword->errorDescription(), QStringLiteral("Authentication failed. Check your email address and password."));

    // A loopback port that nothing listens on.
    QTcpServer probe;
    // Without a port argument the system picks a free one.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    MailAccount closed = ada;
    // The port has to be read before close(), since serverPort() returns 0 once the server no
    // longer listens.
    closed.imapPort = probe.serverPort();
    probe.close();
    const auto unreachable = errorOf([&] { client.testConnection(closed, auth()); });
    ASSERT_TRUE(unreachable);
    EXPECT_EQ(unreachable->errorCase(), Case::protocolError);
    EXPECT_THAT(unreachable->sentence().toStdString(), HasSubstr("refused"));

    // Trusts the system's certificate authorities only, which do not vouch for the test server.
    // Account and password are the ones that passed above, so the failure must come from the
    // certificate.
    MailConnection::Options strangers;
    strangers.trustedCertificates = QSslConfiguration::systemCaCertificates();
    IMAPClient untrusting(strangers);
    const auto untrusted = errorOf([&] { untrusting.testConnection(ada, auth()); });
    ASSERT_TRUE(untrusted);
    EXPECT_EQ(untrusted->errorCase(), Case::protocolError);
    EXPECT_THAT(untrusted->sentence().toStdString(), HasSubstr("certificate"));
    // Checked after the failures as well: an attempt that ends in an error must not leave a
    // connection open.
    EXPECT_FALSE(client.isConnected());
    EXPECT_FALSE(untrusting.isConnected());
}

TEST_F(IMAPFetchIntegration, PrefetchBringsWholeMessagesThatFit)
{
    // A complete multipart message of a few hundred bytes, well under the limit of 2000 given to
    // the prefetch, with one text part and one named attachment.
    const QByteArray withAttachment = "From: ada@example.test\r\nSubject: Report\r\n"
                                      "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                                      "--b\r\nContent-Type: text/plain\r\n\r\nThe figures.\r\n"
                                      "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=f.pdf\r\n"
                                      "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n--b--\r\n";
    const quint32 report = servers().deliver(user, withAttachment, QStringLiteral("Sent"));
    // The 4000 bytes of padding alone exceed the limit, so this message must be reported by id and
    // not returned.
    const quint32 big = servers().deliver(user, message("Big") + QByteArray(4000, 'x') + "\r\n", QStringLiteral("Sent"));

    IMAPClient client;
    const BodyPrefetch::Result result =
        BodyPrefetch::prefetchBodies(client, ada, auth(), {{MailFolder::sent, {report, big}}}, 2000);
    EXPECT_THAT(result.tooLargeIds, ElementsAre(StoredMessageRef::makeId(ada.id, MailFolder::sent, big)));
    const QList<MailMessage> &messages = result.messages;
    // Only the report is returned. The check is fatal because the lines below index into the list.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].id, StoredMessageRef::makeId(ada.id, MailFolder::sent, report));
    EXPECT_EQ(messages[0].subject, QStringLiteral("Report"));
    EXPECT_TRUE(messages[0].bodyLoaded);
    // The attachment is known by its file name, which shows that the MIME structure was parsed and
    // not just the header.
    ASSERT_EQ(messages[0].attachments.size(), 1);
    EXPECT_EQ(messages[0].attachments[0].filename, QStringLiteral("f.pdf"));
    EXPECT_THAT(servers().flags(user, QStringLiteral("Sent")).value(report), IsEmpty()); // still unread
}

} // namespace imap_fetch_integration_test
