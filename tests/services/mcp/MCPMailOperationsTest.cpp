// The pure rules behind the store's MCP operations: folder words, the newest-first cut, the plain
// search test, the reply body, the checks of typed fields and the account resolver.
#include "services/mcp/MCPMailOperations.h"

#include "services/mcp/MCPToolError.h"

#include <gmock/gmock.h>

#include <QTimeZone>

#include <variant>

namespace mcp_mail_operations_test {

using namespace tavix;
using namespace tavix::MCPMailOperations;
using testing::ElementsAre;

namespace {

// A fixed clock for the scope checks: snooze times are set relative to it, so the results do not
// depend on when the tests run.
const Date now = Date::fromReferenceSeconds(800000000);

// The adjust function runs last, so it can replace the id and folder set here as well as fill in
// other fields. Without one the std::function is empty, and calling it would throw, hence the test
// before the call.
MailMessage mail(MailFolder folder, const std::function<void(MailMessage &)> &adjust = {})
{
    MailMessage m;
    m.id = QStringLiteral("m");
    m.folder = folder;
    if (adjust)
        adjust(m);
    return m;
}

} // namespace

TEST(MCPMailOperations, FolderWordsSelectTheirFolders)
{
    struct Row {
        std::optional<QString> word;
        FolderScope scope;
    };
    // An absent or empty word means the inbox, and so does an unknown one such as "spam": it is
    // not refused. "  Sent \n" shows that case and surrounding white space, line breaks included,
    // do not count. All mail has three spellings.
    const QList<Row> rows{
        {std::nullopt, FolderScope::inbox},
        {QStringLiteral(""), FolderScope::inbox},
        {QStringLiteral("  Sent \n"), FolderScope::sent},
        {QStringLiteral("spam"), FolderScope::inbox},
        {QStringLiteral("ALL_MAIL"), FolderScope::all},
        {QStringLiteral("allmail"), FolderScope::all},
        {QStringLiteral("all"), FolderScope::all},
        {QStringLiteral("Starred"), FolderScope::starred},
        {QStringLiteral("drafts"), FolderScope::drafts},
        {QStringLiteral("archive"), FolderScope::archive},
        {QStringLiteral("trash"), FolderScope::trash},
    };
    // The placeholder appears only in the failure text, where it tells the row without a word from
    // the row with an empty one.
    for (const Row &row : rows)
        EXPECT_EQ(folderScope(row.word), row.scope) << row.word.value_or(QStringLiteral("<absent>")).toStdString();
}

TEST(MCPMailOperations, ScopesKeepWhatTheirWordsPromise)
{
    // The starred scope goes by the flag, whatever the folder, so a starred message in the trash
    // is in it. The flag does not bring the same message into all mail, which leaves out trash and
    // mindful but keeps the archive.
    const MailMessage starredTrash = mail(MailFolder::trash, [](MailMessage &m) { m.starred = true; });
    EXPECT_TRUE(inScope(starredTrash, FolderScope::starred, now));
    EXPECT_FALSE(inScope(starredTrash, FolderScope::all, now));
    EXPECT_FALSE(inScope(mail(MailFolder::mindful), FolderScope::all, now));
    EXPECT_TRUE(inScope(mail(MailFolder::archive), FolderScope::all, now));

    // Snoozed inbox mail stays out until its wake time has passed.
    const MailMessage sleeping = mail(MailFolder::inbox, [](MailMessage &m) { m.snoozeUntil = now.addingSeconds(60); });
    // The boundary case: a wake time equal to now already counts as passed, while one 60 seconds
    // ahead still hides the message.
    const MailMessage woken = mail(MailFolder::inbox, [](MailMessage &m) { m.snoozeUntil = now; });
    EXPECT_FALSE(inScope(sleeping, FolderScope::inbox, now));
    EXPECT_TRUE(inScope(woken, FolderScope::inbox, now));
    EXPECT_FALSE(inScope(mail(MailFolder::sent), FolderScope::inbox, now));
}

TEST(MCPMailOperations, NewestFirstKeepsArrayOrderOnEqualDatesAndCuts)
{
    QList<MailMessage> messages;
    // By index the dates are 0:10, 1:30, 2:20, 3:30, 4:5 and 5:30, so messages 1, 3 and 5 tie for
    // the newest.
    for (const double seconds : {10.0, 30.0, 20.0, 30.0, 5.0, 30.0})
        messages.append(mail(MailFolder::inbox, [&](MailMessage &m) { m.date = Date::fromReferenceSeconds(seconds); }));
    // The limit of 100 is larger than the list, so all six come back: the three ties in array
    // order, then 20, 10 and 5 seconds.
    EXPECT_THAT(newestFirst(messages, {0, 1, 2, 3, 4, 5}, 100), ElementsAre(1, 3, 5, 2, 0, 4));
    // The candidates are handed over backwards, yet the ties still come out as 1, 3 and not 5, 3:
    // the position in the message array decides, not the order of the candidates. The cut to two
    // comes after the sorting.
    EXPECT_THAT(newestFirst(messages, {5, 4, 3, 2, 1, 0}, 2), ElementsAre(1, 3));
    // Only the given candidates compete: 10 seconds beats 5, so index 0 wins, although message 1,
    // which was not offered, is newer than both.
    EXPECT_THAT(newestFirst(messages, {0, 4}, 1), ElementsAre(0));
}

TEST(MCPMailOperations, PlainTextMatchLooksAtEveryListedFieldButNotTheBody)
{
    const MailMessage m = mail(MailFolder::trash, [](MailMessage &m) {
        m.subject = QStringLiteral("Quarterly Report");
        m.fromName = QStringLiteral("Ada Lovelace");
        m.fromEmail = QStringLiteral("ada@example.org");
        // The preview ends in "inside" and the To field starts with "bob". The query that joins
        // the two with a NUL would match if the fields were searched as one NUL-separated text.
        m.preview = QStringLiteral("Numbers inside");
        m.to = QStringLiteral("bob@example.org");
        m.cc = QStringLiteral("Carol <carol@example.org>");
        m.bodyText = QStringLiteral("hidden words");
    });
    const MailSearchDocument document = MailSearchDocument::make(MailSearchSource::of(m));
    // The search corpus's document gives the same answer as the message's own fields.
    const auto found = [&](const QString &query) {
        // Each query runs against both forms of the message. The lambda returns the answer for the
        // message itself, so the expectations below cover the search document too.
        const text::CaselessNeedle needle(query);
        const bool inMessage = plainTextMatch(m, needle);
        EXPECT_EQ(plainTextMatch(document, needle), inMessage) << query.toStdString();
        return inMessage;
    };
    // The queries hit the subject, sender name, sender address, preview, To and Cc in turn, in
    // mixed case. "ADA@" can only come from the address, since the name has no at sign.
    for (const char *query : {"quarterly report", "lovelace", "ADA@", "numbers", "bob@", "carol", "LOVELACE"})
        EXPECT_TRUE(found(QString::fromLatin1(query))) << query;
    EXPECT_FALSE(found(QStringLiteral("hidden")));
    // Not trimmed: the space is part of the text looked for.
    EXPECT_FALSE(found(QStringLiteral(" quarterly")));
    // Nothing runs from one field into the next.
    EXPECT_FALSE(found(QStringLiteral("inside\u0000bob")));
    // An empty text to look for matches, so a search without words does not filter anything out
    // here.
    EXPECT_TRUE(found(QString()));
}

TEST(MCPMailOperations, ReplyBodyPutsTheClientsTextInFront)
{
    struct Row {
        const char *compose;
        const char *text;
        const char *signature;
        const char *expected;
    };
    // The text and the compose body are joined by one blank line. In the first row the body itself
    // starts with two line breaks, which makes four after "Thanks". An empty body gets no
    // separator, and a blank text leaves the body as it was. The last row keeps the spaces around
    // " Thanks " and does not add the signature that the body lacks.
    const QList<Row> rows{
        {"\n\n-- \nAda", "Thanks", "\n\n-- \nAda", "Thanks\n\n\n\n-- \nAda"},
        {"", "Thanks", "", "Thanks"},
        {"\n\n-- \nAda", "  \n", "\n\n-- \nAda", "\n\n-- \nAda"},
        {"Earlier words", " Thanks ", "\n\n-- \nAda", " Thanks \n\nEarlier words"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(replyBodyWithText(QString::fromLatin1(row.compose), QString::fromLatin1(row.text),
                                    QString::fromLatin1(row.signature)),
                  QString::fromLatin1(row.expected))
            << row.text;
}

TEST(MCPMailOperations, TypedFieldsAreCheckedLikeCompose)
{
    // A refusal of nullopt means the fields are accepted; otherwise it is the exact sentence
    // expected.
    struct Row {
        QString to;
        QString cc;
        QString subject;
        std::optional<QString> refusal;
    };
    // Empty fields pass, so a draft may lack recipients and subject. The To field with a line
    // break is reported for its control character, not as a bad address. A line break matters
    // because mail headers end at one: the rest would read as a Bcc header. A tab is refused as
    // well. For a bad address the sentence quotes the entry and names its field.
    const QList<Row> rows{
        {QStringLiteral("Bob <bob@example.org>, carol@example.org"), QString(), QStringLiteral("Hi"), std::nullopt},
        {QString(), QString(), QString(), std::nullopt},
        {QStringLiteral("bob@example.org"), QString(), QStringLiteral("Hi\r\nBcc: eve@example.org"),
         QStringLiteral("The subject field holds a control character.")},
        {QStringLiteral("bob@example.org\nBcc: eve@example.org"), QString(), QString(),
         QStringLiteral("The To field holds a control character.")},
        {QStringLiteral("bob@example.org"), QStringLiteral("x\tz@example.org"), QString(),
         QStringLiteral("The Cc field holds a control character.")},
        {QStringLiteral("not an address"), QString(), QString(),
         QStringLiteral("\u201cnot an address\u201d in the To field is not an email address.")},
        {QStringLiteral("bob@example.org"), QStringLiteral("carol@"), QString(),
         QStringLiteral("\u201ccarol@\u201d in the Cc field is not an email address.")},
    };
    for (const Row &row : rows)
        EXPECT_EQ(typedFieldsRefusal(row.to, row.cc, row.subject), row.refusal) << row.to.toStdString();
}

TEST(MCPMailOperations, RecordsCarryTheMessageAsAClientReadsIt)
{
    MailMessage m = mail(MailFolder::sent, [](MailMessage &m) {
        m.id = QStringLiteral("id-1");
        m.fromEmail = QStringLiteral("ada@example.org");
        // The 700 milliseconds must be cut off, not rounded: the record says 09:15:00, where
        // rounding would give 09:15:01.
        m.date = Date::fromDateTime(QDateTime(QDate(2025, 3, 4), QTime(9, 15, 0, 700), QTimeZone::utc()));
        // Ten characters more than the 80000 a record carries, so the size check below sees the
        // cut.
        m.bodyText = QString(80010, u'x');
        m.starred = true;
    });
    QJsonObject record = readRecord(m, QStringLiteral("me@example.org"));
    EXPECT_EQ(record.value(QStringLiteral("from")).toString(), QStringLiteral("ada@example.org"));
    EXPECT_EQ(record.value(QStringLiteral("date")).toString(), QStringLiteral("2025-03-04T09:15:00Z"));
    EXPECT_EQ(record.value(QStringLiteral("folder")).toString(), QStringLiteral("sent"));
    EXPECT_EQ(record.value(QStringLiteral("account")).toString(), QStringLiteral("me@example.org"));
    EXPECT_EQ(record.value(QStringLiteral("body")).toString().size(), 80000);
    EXPECT_FALSE(record.value(QStringLiteral("body_loaded")).toBool());

    // Until here the sender had no name and "from" was the bare address. With a name it becomes
    // the name followed by the address in angle brackets.
    m.fromName = QStringLiteral("Ada");
    EXPECT_EQ(messageSummary(m, QString()).value(QStringLiteral("from")).toString(),
              QStringLiteral("Ada <ada@example.org>"));
    // Pins the number of keys in a summary, so adding or dropping one fails here. The account
    // address is empty in this call.
    EXPECT_EQ(messageSummary(m, QString()).keys().size(), 13);
}

TEST(MCPAccountResolver, ResolvesByAddressSelectionOrTheOnlyAccount)
{
    using MCPAccountResolver::AccountPair;
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    // An id that is in neither account list: a selection that points to no account at hand.
    const QUuid gone = QUuid::createUuid();
    const QList<AccountPair> two{{a, QStringLiteral("Ada@Example.org")}, {b, QStringLiteral("bo@example.org")}};
    // The two addresses differ only in case, so a match that ignores case finds both.
    const QList<AccountPair> twins{{a, QStringLiteral("ada@example.org")}, {b, QStringLiteral("ADA@example.org")}};

    using Resolved = std::variant<QUuid, QString>; // the account, or the refusal
    struct Row {
        std::optional<QString> raw;
        QList<AccountPair> accounts;
        std::optional<QUuid> selected;
        Resolved expected;
    };
    const QList<Row> rows{
        {QStringLiteral("  ada@EXAMPLE.org "), two, b, a},
        {std::nullopt, two, b, b},
        {QStringLiteral("   "), two, b, b},
        {std::nullopt, {two.first()}, gone, a},
        {std::nullopt, two, gone, QStringLiteral("Name the account by its full email address.")},
        {std::nullopt, {}, std::nullopt, QStringLiteral("Name the account by its full email address.")},
        {QStringLiteral("Nobody@x.org "), two, b, QStringLiteral("No account matches Nobody@x.org . Use the full email address.")},
        {QStringLiteral("ada@example.org"), twins, a,
         QStringLiteral("More than one account matches ada@example.org. Use the full email address.")},
    };
    for (const Row &row : rows) {
        try {
            const QUuid got = MCPAccountResolver::resolve(row.raw, row.accounts, row.selected);
            // Both outcomes are compared as the same variant, and variants holding different
            // alternatives are unequal. A row that expects a refusal therefore fails if an account
            // comes back, and the other way round.
            EXPECT_EQ(Resolved(got), row.expected) << row.raw.value_or(QString()).toStdString();
        } catch (const MCPToolError &error) {
            EXPECT_EQ(Resolved(error.errorDescription()), row.expected)
                << row.raw.value_or(QString()).toStdString();
        }
    }
}

} // namespace mcp_mail_operations_test
