/*
 * Checks how BodyPrefetch::prefetchBodies downloads bodies for chosen UIDs: what it returns, what
 * it reports as too large and what it passes over in silence. Each test builds a Dialogue, hands
 * its script to a FakeServer on a local port and points an IMAPClient at it. The script fixes the
 * order of commands, so it also proves which mailboxes and UIDs are left alone. A refused sign-in
 * leaves the call as an exception, whereas a refused SELECT or FETCH does not.
 */
#include "core/access/BodyPrefetch.h"

#include "core/model/MailClientError.h"
#include "core/store/MailboxValidityStore.h"
#include "core/model/StoredMessageRef.h"
#include "FakeServer.h"
#include "IMAPFetchDialogue.h"
#include "TestCertificate.h"

#include <gmock/gmock.h>

namespace body_prefetch_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using Dialogue = IMAPFetchDialogue;

// Both literals must carry exact byte counts, or the client would read the rest of the reply from
// the wrong place. For "three" the header is 9 + 5 + 4 = 18 bytes and the body 18 + 5 + 2 = 25, so
// the reply announces {18} and {25}.
QByteArray wholeMessage(qint64 uid, const QByteArray &text)
{
    const QByteArray header = "Subject: " + text + "\r\n\r\n";
    const QByteArray body = header + text + "\r\n";
    return "* 1 FETCH (UID " + QByteArray::number(uid) + " FLAGS () BODY[HEADER.FIELDS (SUBJECT)] {"
        + QByteArray::number(header.size()) + "}\r\n" + header + " BODY[]<0> {" + QByteArray::number(body.size()) + "}\r\n"
        + body + ")\r\n";
}

// The first maxBytes bytes of a larger message, as the server sends them for BODY[]<0.maxBytes>.
QByteArray cutMessage(qint64 uid, qsizetype maxBytes)
{
    const QByteArray header = "Subject: large\r\n\r\n";
    // Filled up to exactly maxBytes, header included: with 524288 the 18 header bytes are followed
    // by 524270 of filler. maxBytes must not be below the header's size.
    const QByteArray body = header + QByteArray(maxBytes - header.size(), 'x');
    return "* 1 FETCH (UID " + QByteArray::number(uid) + " FLAGS () BODY[HEADER.FIELDS (SUBJECT)] {"
        + QByteArray::number(header.size()) + "}\r\n" + header + " BODY[]<0> {" + QByteArray::number(body.size()) + "}\r\n"
        + body + ")\r\n";
}

class BodyPrefetchTest : public testing::Test {
protected:
    void SetUp() override { TestCertificate::trust(); }
};

} // namespace

TEST_F(BodyPrefetchTest, SkipsWhatCannotBeReadAndKeepsTheRest)
{
    Dialogue dialogue;
    dialogue.signIn()
        .list("* LIST () \"/\" INBOX\r\n* LIST () \"/\" Sent\r\n* LIST () \"/\" Drafts\r\n* LIST () \"/\" Trash\r\n")
        .select(QStringLiteral("INBOX"), 4)
        .exchangeMatching(QStringLiteral("UID FETCH 3 \\(FLAGS INTERNALDATE BODY\\.PEEK\\[HEADER\\.FIELDS .*\\] BODY\\.PEEK\\[\\]<0\\.524288>\\)"),
                          wholeMessage(3, "three"))
        .exchangeMatching(QStringLiteral("UID FETCH 4 .*"), {}, "NO [SERVERBUG] broken")
        .exchangeMatching(QStringLiteral("UID FETCH 5 .*"), wholeMessage(5, "five"))
        .exchangeMatching(QStringLiteral("UID FETCH 6 .*"), cutMessage(6, 524288))
        .exchange(QStringLiteral("SELECT \"Drafts\""), {}, "NO gone")
        .select(QStringLiteral("\"Trash\""), 77); // a new generation: nothing of it is fetched
    FakeServer server(dialogue.script());
    const MailAccount ada = scriptedAccount(server.port());
    // The saved generation 76 differs from the 77 in the scripted SELECT, so UID 2 may now name
    // another message. The inbox has no saved entry and is fetched all the same.
    MailboxValidityStore::save(ada.id, {{MailFolder::trash, 76, false}});

    IMAPClient client;
    // Sent has no UIDs and starred is not in the listing, so the script holds no SELECT for
    // either.
    const BodyPrefetch::Result result = BodyPrefetch::prefetchBodies(
        client, ada, MailAuthSession::password(QStringLiteral("secret")),
        {{MailFolder::inbox, {3, 4, 5, 6}}, {MailFolder::sent, {}}, {MailFolder::drafts, {1}}, {MailFolder::trash, {2}},
         {MailFolder::starred, {8}}},
        524288);
    // Only the one that filled every byte asked for is too large; the refused one may fit next time.
    EXPECT_THAT(result.tooLargeIds, ElementsAre(StoredMessageRef::makeId(ada.id, MailFolder::inbox, 6)));
    const QList<MailMessage> &messages = result.messages;
    // UID 4 was refused and UID 6 was cut at the limit, which leaves 3 and 5, in the order asked
    // for.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].id, StoredMessageRef::makeId(ada.id, MailFolder::inbox, 3));
    EXPECT_EQ(messages[0].bodyText, QStringLiteral("three\r\n"));
    EXPECT_TRUE(messages[0].bodyLoaded);
    EXPECT_EQ(messages[1].subject, QStringLiteral("five"));
    EXPECT_FALSE(client.isConnected());
    EXPECT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
}

TEST_F(BodyPrefetchTest, OnlySettingUpTheSessionCanFail)
{
    Dialogue empty;
    empty.signIn().list("* LIST () \"/\" INBOX\r\n");
    FakeServer server(empty.script());
    // One client serves both halves, so the second call also shows that it can connect again after
    // the first has closed it.
    IMAPClient client;
    EXPECT_EQ(BodyPrefetch::prefetchBodies(client, scriptedAccount(server.port()), MailAuthSession::password(QStringLiteral("secret")), {}, 100),
              BodyPrefetch::Result{});
    EXPECT_THAT(server.failures(), IsEmpty());

    Dialogue refused;
    refused.exchange(QStringLiteral("LOGIN \"ada@example.com\" \"secret\""), {}, "NO [AUTHENTICATIONFAILED] bad");
    FakeServer refusing(refused.script());
    try {
        BodyPrefetch::prefetchBodies(client, scriptedAccount(refusing.port()), MailAuthSession::password(QStringLiteral("secret")),
                              {{MailFolder::inbox, {1}}}, 100);
        FAIL() << "a refused sign-in passed";
    } catch (const MailClientError &error) {
        EXPECT_EQ(error.errorCase(), MailClientError::Case::authenticationFailed);
    }
    EXPECT_FALSE(client.isConnected());
}

} // namespace body_prefetch_test
