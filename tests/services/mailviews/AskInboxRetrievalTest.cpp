// The Ask-inbox ranking and its context block: which cached messages a question is answered
// from, in which order, and how they are numbered for the assistant.
#include "services/mailviews/AskInboxRetrieval.h"

#include <gmock/gmock.h>

namespace ask_inbox_retrieval_test {

using namespace tavix;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

const Date base = Date::fromReferenceSeconds(800000000);

MailMessage mail(const char *id, double hoursAgo, const std::function<void(MailMessage &)> &tweak = {})
{
    MailMessage message;
    message.id = QString::fromLatin1(id);
    message.fromName = QStringLiteral("Someone");
    message.fromEmail = QStringLiteral("someone@example.org");
    message.subject = QStringLiteral("Hello");
    message.preview = QStringLiteral("Nothing to see");
    message.date = base.addingSeconds(-hoursAgo * 3600);
    if (tweak)
        tweak(message);
    return message;
}

QStringList ids(const QList<MailMessage> &messages, const QList<qsizetype> &positions)
{
    QStringList found;
    for (const qsizetype position : positions)
        found.append(messages[position].id);
    return found;
}

TEST(AskInboxRetrieval, TermsDropShortAndFillerWordsAndKeepRepeatsAndAccents)
{
    EXPECT_THAT(AskInboxRetrieval::terms(QStringLiteral("What did I get?")), IsEmpty());
    EXPECT_THAT(AskInboxRetrieval::terms(QStringLiteral("Q3 report's")), ElementsAre(QStringLiteral("report")));
    EXPECT_THAT(AskInboxRetrieval::terms(QStringLiteral("invoice INVOICE")),
                ElementsAre(QStringLiteral("invoice"), QStringLiteral("invoice")));
    EXPECT_THAT(AskInboxRetrieval::terms(QStringLiteral("Café déjà-vu from ada@bank.example")),
                ElementsAre(QStringLiteral("café"), QStringLiteral("déjà"), QStringLiteral("ada"),
                            QStringLiteral("bank"), QStringLiteral("example")));
}

TEST(AskInboxRetrieval, SubjectSenderAndTextWeighThreeTwoOneThenNewestThenArrayOrder)
{
    const QList<MailMessage> messages{
        mail("sender-only", 1, [](MailMessage &m) { m.fromName = QStringLiteral("Invoice Desk"); }),
        mail("subject-and-body", 5,
             [](MailMessage &m) {
                 m.subject = QStringLiteral("Your invoice");
                 m.bodyText = QStringLiteral("the invoice is attached");
             }),
        mail("nothing", 0),
        mail("preview-old", 9, [](MailMessage &m) { m.preview = QStringLiteral("INVOICES due"); }),
        mail("preview-new", 2, [](MailMessage &m) { m.preview = QStringLiteral("invoice"); }),
        mail("preview-new-twin", 2, [](MailMessage &m) { m.preview = QStringLiteral("invoice"); }),
        // The HTML body is not searched.
        mail("html-only", 0, [](MailMessage &m) { m.bodyHTML = QStringLiteral("<p>invoice</p>"); }),
    };
    const QList<qsizetype> ranked = AskInboxRetrieval::rank(messages, QStringLiteral("the invoice?"), 8);
    EXPECT_THAT(ids(messages, ranked), ElementsAre(QStringLiteral("subject-and-body"), QStringLiteral("sender-only"),
                                                   QStringLiteral("preview-new"), QStringLiteral("preview-new-twin"),
                                                   QStringLiteral("preview-old")));
    EXPECT_THAT(ids(messages, AskInboxRetrieval::rank(messages, QStringLiteral("invoice"), 2)),
                ElementsAre(QStringLiteral("subject-and-body"), QStringLiteral("sender-only")));
    // A word asked twice counts twice, so a subject hit beats two single hits elsewhere.
    const QList<MailMessage> twice{
        mail("sender", 0, [](MailMessage &m) { m.fromEmail = QStringLiteral("invoice@shop.example"); }),
        mail("subject", 3, [](MailMessage &m) { m.subject = QStringLiteral("Invoice 42"); }),
    };
    EXPECT_THAT(ids(twice, AskInboxRetrieval::rank(twice, QStringLiteral("invoice invoice"), 8)),
                ElementsAre(QStringLiteral("subject"), QStringLiteral("sender")));
}

TEST(AskInboxRetrieval, WithoutTermsTheNewestComeAndWithoutAMatchNothing)
{
    QList<MailMessage> messages;
    for (int i = 0; i < 12; ++i)
        messages.append(mail(QByteArray::number(i).constData(), 12 - i));
    messages.append(mail("same-as-11", 1));
    EXPECT_THAT(ids(messages, AskInboxRetrieval::rank(messages, QStringLiteral("What did I get?"), 3)),
                ElementsAre(QStringLiteral("11"), QStringLiteral("same-as-11"), QStringLiteral("10")));
    EXPECT_THAT(AskInboxRetrieval::rank(messages, QStringLiteral("zeppelin"), 8), IsEmpty());
    EXPECT_THAT(AskInboxRetrieval::rank({}, QStringLiteral("What did I get?"), 8), IsEmpty());
    EXPECT_THAT(AskInboxRetrieval::rank(messages, QStringLiteral("hello"), 0), IsEmpty());
}

TEST(AskInboxRetrieval, AMailboxLargeEnoughToShareOutRanksTheSame)
{
    QList<MailMessage> messages;
    for (int i = 0; i < 9000; ++i)
        messages.append(mail(QByteArray::number(i).constData(), 9000 - i, [i](MailMessage &m) {
            if (i % 1000 == 7)
                m.bodyText = QStringLiteral("the budget is attached");
            if (i == 4321)
                m.subject = QStringLiteral("Budget");
        }));
    EXPECT_THAT(ids(messages, AskInboxRetrieval::rank(messages, QStringLiteral("budget"), 4)),
                ElementsAre(QStringLiteral("4321"), QStringLiteral("8007"), QStringLiteral("7007"),
                            QStringLiteral("6007")));
}

// The word index must find what reading the texts finds: words of the folded texts, found
// inside longer words, across case and script, in display subjects, next to emoji.
TEST(AskInboxRetrieval, TheWordIndexRanksAsReadingTheTextsDoes)
{
    const QList<MailMessage> messages{
        mail("invoices", 3, [](MailMessage &m) { m.preview = QStringLiteral("Your INVOICES, due 2024-05"); }),
        mail("kelvin", 4, [](MailMessage &m) { m.bodyText = QStringLiteral("measured in \u212Aelvin today"); }),
        mail("greeting", 5, [](MailMessage &m) { m.bodyText = QStringLiteral("Viele GRÜ\u1E9EE, Ana"); }),
        // The combining mark folds to a letter: the folded text reads "σιμα".
        mail("greek", 6, [](MailMessage &m) { m.subject = QStringLiteral("\u03A3\u0345\u039C\u0391"); }),
        mail("encoded", 7, [](MailMessage &m) { m.subject = QStringLiteral("=?UTF-8?Q?Rechnung_f=C3=BCr_Mai?="); }),
        mail("emoji", 8,
             [](MailMessage &m) {
                 m.subject = QStringLiteral("\U0001F389budget\U0001D401\U0001D42E\U0001D41D");
                 m.fromEmail = QStringLiteral("Budget.Team@Example.org");
             }),
        mail("report", 9, [](MailMessage &m) {
            m.fromName = QStringLiteral("Reports");
            m.bodyText = QStringLiteral("the quarterly report, the report again");
        }),
        mail("no-body", 1, [](MailMessage &m) {
            m.subject = QString();
            m.preview = QString();
        }),
    };
    const struct {
        QString question;
        QStringList ranked;
    } cases[] = {
        {QStringLiteral("invoice"), {QStringLiteral("invoices")}},
        {QStringLiteral("voice 2024"), {QStringLiteral("invoices")}},
        {QStringLiteral("KELVIN"), {QStringLiteral("kelvin")}},
        {QStringLiteral("grüße"), {QStringLiteral("greeting")}},
        {QStringLiteral("σιμα"), {QStringLiteral("greek")}},
        {QStringLiteral("Rechnung für"), {QStringLiteral("encoded")}},
        {QStringLiteral("budget"), {QStringLiteral("emoji")}},
        {QStringLiteral("\U0001D401\U0001D42E\U0001D41D"), {QStringLiteral("emoji")}},
        {QStringLiteral("port report"), {QStringLiteral("report")}},
        {QStringLiteral("example someone"),
         {QStringLiteral("no-body"), QStringLiteral("invoices"), QStringLiteral("kelvin"), QStringLiteral("greeting"),
          QStringLiteral("greek"), QStringLiteral("encoded"), QStringLiteral("emoji"), QStringLiteral("report")}},
        {QStringLiteral("zeppelin"), {}},
        {QStringLiteral("What did I get?"), {QStringLiteral("no-body"), QStringLiteral("invoices")}},
    };
    const std::shared_ptr<const AskInboxRetrieval::Index> index = AskInboxRetrieval::Index::build(messages);
    for (const auto &[question, ranked] : cases) {
        const qsizetype limit = question.startsWith(u'W') ? 2 : 10;
        EXPECT_EQ(ids(messages, AskInboxRetrieval::rank(messages, question, limit)), ranked) << question.toStdString();
        EXPECT_EQ(ids(messages, index->rank(messages, question, limit)), ranked) << question.toStdString();
    }
    // Another array is read, not looked up.
    const QList<MailMessage> fewer = messages.mid(1);
    EXPECT_THAT(ids(fewer, index->rank(fewer, QStringLiteral("invoice kelvin"), 8)), ElementsAre(QStringLiteral("kelvin")));
}

TEST(AskInboxRetrieval, AContextEntryNamesTheSourceAndCarries1200CharactersOfItsText)
{
    QString body = QString(1199, u'a') + QStringLiteral("e\u0301") + QStringLiteral("TAIL");
    const MailMessage message = mail("m", 0, [&](MailMessage &m) {
        m.fromName = QStringLiteral("Ada Lovelace");
        m.fromEmail = QStringLiteral("ada@example.org");
        m.subject = QString();
        m.bodyText = body;
    });
    const Calendar calendar(QStringLiteral("en_US"), QStringLiteral("UTC"));
    const QString entry = AskInboxRetrieval::contextEntry(3, message, calendar);
    const QString head = QStringLiteral("[3] From: Ada Lovelace <ada@example.org> | Date: ");
    ASSERT_TRUE(entry.startsWith(head)) << entry.left(80).toStdString();
    EXPECT_TRUE(entry.contains(QStringLiteral(" | Subject: (No subject)\n")));
    // The 1,200th character is a letter with its combining mark: kept whole, and nothing after it.
    EXPECT_TRUE(entry.endsWith(QString(1199, u'a') + QStringLiteral("e\u0301")));

    const MailMessage htmlOnly = mail("h", 0, [](MailMessage &m) { m.bodyHTML = QStringLiteral("<p>Pay by <b>Friday</b></p>"); });
    EXPECT_TRUE(AskInboxRetrieval::contextEntry(1, htmlOnly, calendar).endsWith(QStringLiteral("\nPay by Friday")))
        << AskInboxRetrieval::contextEntry(1, htmlOnly, calendar).toStdString();
}

TEST(AskInboxRetrieval, OnlyTheCitedSourcesAreKeptElseAll)
{
    EXPECT_THAT(AskInboxRetrieval::citedNumbers(QStringLiteral("See [2] and [5], also [5]."), 8), ElementsAre(2, 5));
    EXPECT_THAT(AskInboxRetrieval::citedNumbers(QStringLiteral("Nothing cited."), 3), ElementsAre(1, 2, 3));
    // A marker beyond the sources given names none of them.
    EXPECT_THAT(AskInboxRetrieval::citedNumbers(QStringLiteral("[9]"), 2), ElementsAre(1, 2));
}

} // namespace
} // namespace ask_inbox_retrieval_test
