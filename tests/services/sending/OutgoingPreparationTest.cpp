/*
 * Checks how a compose draft becomes either an outbox item or a refusal text, and how that item
 * becomes the mail to submit. The helpers build a draft that passes every check; a test then
 * spoils or extends it and sends it through prepare() with a fixed account and time. Two tables
 * cover the refusal wording and the reply ids. The single tests follow the typed fields, the drawn
 * signature, the submitted mail, the address history and the saved draft.
 */
#include "services/sending/OutgoingPreparation.h"

#include "core/model/AttachmentLimits.h"

#include <gmock/gmock.h>

namespace outgoing_preparation_test {

using namespace tavix;
using testing::ElementsAre;

namespace {

// A fixed instant handed in through the context, so the item's sendAt and createdAt can be
// compared exactly instead of against a moving clock.
const Date now = Date::fromReferenceSeconds(800000000);
const QUuid accountId = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));

// The address is in mixed case on purpose: the sender rows below write it in other cases and still
// expect a match.
MailAccount account()
{
    return MailAccount::make({.id = accountId, .email = QStringLiteral("Ada@Example.org"), .displayName = QStringLiteral("Ada")});
}

// The baseline has to pass every check. Each refusal row changes one thing in it, so a default
// that failed on its own would hide what the row is testing.
ComposeDraft draft()
{
    ComposeDraft d;
    d.accountId = accountId;
    d.to = QStringLiteral("bob@example.org");
    d.subject = QStringLiteral("Hello");
    d.body = QStringLiteral("Hi Bob");
    return d;
}

// Allocates the full size in memory, because the limits are tested against real content. A row at
// the limit therefore builds about 26 MB.
ComposeAttachment file(const QString &name, qint64 size)
{
    return ComposeAttachment{QUuid::createUuid(), name, QStringLiteral("application/octet-stream"), QByteArray(size, 'x')};
}

// The alias lookup ignores the account id it is given and returns the same list for any account.
// With the defaults there is one connected account, no alias and no demo mode.
OutgoingPreparation::Result prepare(const ComposeDraft &d, bool demo = false, QList<MailAccount> accounts = {account()},
                                    QStringList aliases = {})
{
    const OutgoingPreparation::Context context{accounts, demo, now, [aliases](const QUuid &) { return aliases; }};
    return OutgoingPreparation::prepare(d, context);
}

// Returns a marker instead of failing when the draft was prepared, so an unexpected pass shows up
// in the comparison as "<prepared>" next to the text that was expected.
QString refusal(const OutgoingPreparation::Result &result)
{
    const QString *text = std::get_if<QString>(&result);
    return text ? *text : QStringLiteral("<prepared>");
}

// The byte count is written out here, but its wording comes from the shared formatter, so the
// expected messages follow a change in how sizes are displayed.
const QString limit = AttachmentLimits::formattedSize(26'214'400);

struct RefusalCase {
    const char *name;
    std::function<void(ComposeDraft &)> change;
    bool demo;
    QString expected; // empty: the draft passes
};
// GoogleTest finds this overload through the namespace of RefusalCase, so it must stay beside the
// type. Without it a failing row would be reported as raw bytes instead of its name.
void PrintTo(const RefusalCase &row, std::ostream *out) { *out << row.name; }

class PrepareChecks : public testing::TestWithParam<RefusalCase> {};

// An empty expected text stands for success, so no row can ask for an empty refusal. When a draft
// that should pass is refused, the refusal text is added to the failure message.
TEST_P(PrepareChecks, RefusesWithTheFirstFailingCheck)
{
    ComposeDraft d = draft();
    GetParam().change(d);
    const OutgoingPreparation::Result result = prepare(d, GetParam().demo);
    if (GetParam().expected.isEmpty())
        EXPECT_TRUE(std::holds_alternative<OutboxItem>(result)) << refusal(result).toStdString();
    else
        EXPECT_EQ(refusal(result), GetParam().expected);
}

// The demo row is refused although its draft has no attachments. A single file of 26,214,401 bytes
// breaks the total limit too, yet the message naming the file is expected, so the per-file check
// has to come before the total. A sender is matched on the address inside the angle brackets,
// ignoring case, and a blank one falls back to the account. In the last row the carriage return
// and the line feed each become a space, which keeps the refusal on one line.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareChecks,
    testing::Values(
        RefusalCase{"demoWithoutAttachments", [](ComposeDraft &) {}, true,
                    QStringLiteral("Connect an email account to send mail with attachments.")},
        RefusalCase{"fileAtTheLimitPasses", [](ComposeDraft &d) { d.attachments = {file(QStringLiteral("a.bin"), 26'214'400)}; },
                    false, {}},
        RefusalCase{"fileOneByteOver",
                    [](ComposeDraft &d) { d.attachments = {file(QStringLiteral("a.bin"), 26'214'401)}; }, false,
                    QStringLiteral("a.bin exceeds ") + limit + u'.'},
        RefusalCase{"onlyTheFirstLargeFileIsNamed",
                    [](ComposeDraft &d) {
                        // The small file comes first to show that the message names the first file
                        // over the limit, not the first in the list.
                        d.attachments = {file(QStringLiteral("small.txt"), 10), file(QStringLiteral("first.bin"), 26'214'401),
                                         file(QStringLiteral("second.bin"), 26'214'401)};
                    },
                    false, QStringLiteral("first.bin exceeds ") + limit + u'.'},
        RefusalCase{"totalAtTheLimitPasses",
                    [](ComposeDraft &d) {
                        // Twice 13,107,200 is exactly 26,214,400, so the total limit is inclusive,
                        // like the limit for one file.
                        d.attachments = {file(QStringLiteral("a"), 13'107'200), file(QStringLiteral("b"), 13'107'200)};
                    },
                    false, {}},
        RefusalCase{"totalOneByteOver",
                    [](ComposeDraft &d) {
                        // The sum is 26,214,401 while each file is far below the limit, so only
                        // the total check can refuse this draft.
                        d.attachments = {file(QStringLiteral("a"), 13'107'200), file(QStringLiteral("b"), 13'107'201)};
                    },
                    false, QStringLiteral("Attachments exceed ") + limit + QStringLiteral(" total.")},
        RefusalCase{"unknownAccount", [](ComposeDraft &d) { d.accountId = QUuid::createUuid(); }, false,
                    QStringLiteral("Select a connected account to send mail.")},
        RefusalCase{"nameWithoutAt", [](ComposeDraft &d) { d.to = QStringLiteral("Bob Builder"); }, false,
                    QStringLiteral("Add at least one recipient email address.")},
        RefusalCase{"bccAlonePasses",
                    [](ComposeDraft &d) {
                        // With To emptied, the hidden copy is the one recipient left, and it is
                        // enough to satisfy the recipient check.
                        d.to.clear();
                        d.bcc = QStringLiteral("hidden@example.org");
                    },
                    false, {}},
        RefusalCase{"ownAddressInOtherCasePasses",
                    [](ComposeDraft &d) { d.fromAddressOverride = QStringLiteral("Ada <ada@example.ORG>"); }, false, {}},
        RefusalCase{"blankOverrideMeansTheAccount", [](ComposeDraft &d) { d.fromAddressOverride = QStringLiteral("  "); },
                    false, {}},
        RefusalCase{"strangerAsSender",
                    [](ComposeDraft &d) { d.fromAddressOverride = QStringLiteral("ceo@elsewhere.com"); }, false,
                    QStringLiteral("The message can't be sent from \u201cceo@elsewhere.com\u201d: it is not an address "
                                   "of this account.")},
        RefusalCase{"injectedSender",
                    [](ComposeDraft &d) { d.fromAddressOverride = QStringLiteral("ada@example.org\r\nBcc: x@y.com"); },
                    false,
                    QStringLiteral("The message can't be sent from \u201cada@example.org  Bcc: x@y.com\u201d: it is not "
                                   "an address of this account.")}));

TEST(OutgoingPreparation, AnAliasMaySendAndTheItemCarriesTheTypedFieldsUnchanged)
{
    ComposeDraft d = draft();
    // The spaces and the trailing comma must survive: preparation validates the recipients but
    // stores the text as typed.
    d.to = QStringLiteral("  bob@example.org , ");
    d.cc = QStringLiteral(" ");
    d.subject = QStringLiteral("  spaced  ");
    d.fromAddressOverride = QStringLiteral("Ada Alias <alias@example.net>");
    d.attachments = {file(QStringLiteral("a.txt"), 3)};
    // std::get throws if the draft was refused, so a refusal ends the test here. The alias differs
    // from the typed sender in case and lacks the display name, and must still match.
    const OutboxItem item = std::get<OutboxItem>(prepare(d, false, {account()}, {QStringLiteral("Alias@Example.net")}));
    EXPECT_EQ(item.to, d.to);
    EXPECT_EQ(item.cc, d.cc);
    // A null and an empty QString compare equal, so this accepts either form for the missing
    // field.
    EXPECT_EQ(item.bcc, QString());
    EXPECT_EQ(item.subject, d.subject);
    EXPECT_EQ(item.fromOverride, d.fromAddressOverride);
    EXPECT_EQ(item.accountId, accountId);
    EXPECT_EQ(item.state, OutboxState::scheduled);
    // Sending straight away is expressed as a scheduled item whose send time equals its creation
    // time.
    EXPECT_EQ(item.sendAt, now);
    EXPECT_EQ(item.createdAt, now);
    EXPECT_FALSE(item.lastError);
    // Stops the test on a wrong count, since first() must not be called on an empty list.
    ASSERT_EQ(item.attachments.size(), 1);
    EXPECT_EQ(item.attachments.first().filename, QStringLiteral("a.txt"));
    EXPECT_FALSE(item.inReplyTo);
}

struct ThreadingCase {
    const char *name;
    ComposeKind kind;
    std::optional<QString> id;
    QStringList references;
    // When this is unset, expectedReferences is ignored and the result must carry no reference
    // list at all.
    std::optional<QString> expectedInReplyTo;
    QStringList expectedReferences;
};
void PrintTo(const ThreadingCase &row, std::ostream *out) { *out << row.name; }

class Threading : public testing::TestWithParam<ThreadingCase> {};

TEST_P(Threading, RepliesCarryTheOriginalIdExactly)
{
    MailMessage reference;
    // The local id differs from the internet message id, so a result built from the wrong one
    // would not match any row.
    reference.id = QStringLiteral("ref");
    reference.internetMessageId = GetParam().id;
    reference.references = GetParam().references;
    const OutgoingPreparation::Threading result = OutgoingPreparation::threading(GetParam().kind, reference);
    EXPECT_EQ(result.inReplyTo, GetParam().expectedInReplyTo);
    if (GetParam().expectedInReplyTo)
        EXPECT_EQ(result.references, GetParam().expectedReferences);
    else
        EXPECT_FALSE(result.references);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Threading,
    testing::Values(
        ThreadingCase{"caseIsKept", ComposeKind::reply, QStringLiteral("AbC.x@Host.Example"), {},
                      QStringLiteral("AbC.x@Host.Example"), {QStringLiteral("AbC.x@Host.Example")}},
        ThreadingCase{"trimmedOfSpacesAndNewlines", ComposeKind::reply, QStringLiteral(" \n id@x.org \r\n"),
                      {QStringLiteral("a@x.org")}, QStringLiteral("id@x.org"),
                      {QStringLiteral("a@x.org"), QStringLiteral("id@x.org")}},
        ThreadingCase{"ownIdAlreadyListedStaysFirst", ComposeKind::reply, QStringLiteral("id@x.org"),
                      {QStringLiteral("id@x.org"), QString(), QStringLiteral("b@x.org"), QStringLiteral("b@x.org")},
                      QStringLiteral("id@x.org"), {QStringLiteral("id@x.org"), QStringLiteral("b@x.org")}},
        ThreadingCase{"idsDifferingInCaseAreDifferent", ComposeKind::reply, QStringLiteral("ID@x.org"),
                      {QStringLiteral("id@x.org")}, QStringLiteral("ID@x.org"),
                      {QStringLiteral("id@x.org"), QStringLiteral("ID@x.org")}},
        ThreadingCase{"forwardGetsNone", ComposeKind::forward, QStringLiteral("id@x.org"), {}, std::nullopt, {}},
        ThreadingCase{"blankIdGetsNone", ComposeKind::reply, QStringLiteral("  "), {}, std::nullopt, {}},
        ThreadingCase{"noIdGetsNone", ComposeKind::reply, std::nullopt, {}, std::nullopt, {}}));

TEST(OutgoingPreparation, SignatureImageGoesIntoHtmlEvenForPlainTextButNotWhenEmpty)
{
    ComposeDraft d = draft();
    d.plainTextOnly = true;
    // The HTML body without any signature image is the reference value; an image that is set but
    // has no bytes must give the same result.
    const std::optional<QString> without = std::get<OutboxItem>(prepare(d)).htmlBody;
    d.signatureImageData = QByteArray();
    EXPECT_EQ(std::get<OutboxItem>(prepare(d)).htmlBody, without);
    // The length is passed explicitly. These four bytes are just the start of a PNG header, so the
    // image is embedded as data without having to be decodable.
    d.signatureImageData = QByteArray("\x89PNG", 4);
    const std::optional<QString> html = std::get<OutboxItem>(prepare(d)).htmlBody;
    ASSERT_TRUE(html);
    EXPECT_THAT(html->toStdString(), testing::HasSubstr("data:image/png;base64,"));
}

TEST(OutgoingPreparation, TheSubmittedMailLeavesEmptyCopyFieldsOutAndHistorySkipsEmptyPieces)
{
    OutboxItem item;
    item.to = QStringLiteral("a@x.org,,b@x.org");
    item.cc = QStringLiteral(" ");
    item.bcc = QString();
    item.references = std::nullopt;
    item.attachments = {OutboxAttachment{QStringLiteral("f.txt"), QStringLiteral("text/plain"), "abc"}};
    const OutgoingMail mail = OutgoingPreparation::outgoingMail(item);
    EXPECT_EQ(mail.cc, QStringLiteral(" "));
    EXPECT_FALSE(mail.bcc);
    EXPECT_TRUE(mail.references.isEmpty());
    ASSERT_EQ(mail.attachments.size(), 1);
    // The outbox attachment was built from a name, a type and content alone, so the id checked
    // here is supplied during the conversion.
    EXPECT_FALSE(mail.attachments.first().id.isNull());
    EXPECT_THAT(OutgoingPreparation::historyAddresses(item),
                ElementsAre(QStringLiteral("a@x.org"), QStringLiteral("b@x.org"), QStringLiteral(" ")));
}

TEST(OutgoingPreparation, ASavedDraftHasNoBccAndNoDrawnSignature)
{
    ComposeDraft d = draft();
    d.bcc = QStringLiteral("hidden@example.org");
    d.signatureImageData = QByteArray("\x89PNG", 4);
    const OutgoingMail mail = OutgoingPreparation::draftMail(d);
    EXPECT_FALSE(mail.bcc);
    // Holds both when there is no HTML body and when there is one without the embedded image; the
    // test does not fix which.
    EXPECT_FALSE(mail.htmlBody && mail.htmlBody->contains(QStringLiteral("data:image/png")));
}

} // namespace

} // namespace outgoing_preparation_test
