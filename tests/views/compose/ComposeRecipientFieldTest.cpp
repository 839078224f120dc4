// The compose window's address rows as a person uses them: typing, pasting, picking suggestions
// with the keys and the mouse, removing chips; and what each does to the store's draft.
#include "views/compose/ComposeRecipientField.h"

#include "KeptSettings.h"
#include "TestErrors.h"
#include "core/store/RecipientHistoryStore.h"
#include "services/store/MailStore.h"
#include "views/kit/ViewEnvironment.h"

#include "services/mailviews/ComposeAddressSuggestions.h"
#include "services/workspace/PeopleStore.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <atomic>
#include <semaphore>

namespace compose_recipient_field_test {

using namespace tavix;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

MailMessage mail(const QString &fromName, const QString &fromEmail, const QString &to = {}, const QString &cc = {})
{
    MailMessage m;
    m.id = fromEmail + u'/' + to;
    m.fromName = fromName;
    m.fromEmail = fromEmail;
    m.to = to;
    m.cc = cc;
    m.subject = QStringLiteral("Hello");
    return m;
}

MailPerson person(const QString &email, const QString &name)
{
    MailPerson p;
    p.normalizedEmail = email;
    p.displayName = name;
    return p;
}

// More mail than is gathered in place, all from one correspondent.
QList<MailMessage> largeMailbox(const QString &name, const QString &email)
{
    QList<MailMessage> messages;
    for (qsizetype i = 0; i <= MailState::composeAddressInlineLimit; ++i) {
        MailMessage m = mail(name, email);
        m.id = QStringLiteral("%1/%2").arg(email).arg(i);
        messages.append(std::move(m));
    }
    return messages;
}

// Holds a gathering worker until released; released in any case when the test ends, so a failed
// check never leaves a worker waiting.
struct HeldGathering {
    std::counting_semaphore<4> gate{0};
    std::atomic<bool> entered = false;
    std::atomic<bool> finished = false;
    ~HeldGathering()
    {
        if (entered && !finished)
            gate.release();
    }
    MailState::ComposeAddressGatherer gatherer()
    {
        return [this](const QList<MailPerson> &people, const QList<MailMessage> &messages) {
            entered = true;
            gate.acquire();
            QList<MessageRowText::AddressEntry> parsed;
            auto pool = ComposeAddressSuggestions::gather(people, messages,
                                                          [&parsed](const QString &text) -> const auto & {
                                                              parsed = PeopleStore::parseAddresses(text);
                                                              return parsed;
                                                          });
            finished = true;
            return pool;
        };
    }
};

QStringList addresses(const QList<PersonSuggestion> &suggestions)
{
    QStringList list;
    for (const PersonSuggestion &s : suggestions)
        list.append(s.email);
    return list;
}

class ComposeRecipientFieldTest : public testing::Test {
protected:
    void SetUp() override
    {
        window.resize(860, 300);
        auto *column = new QVBoxLayout(&window);
        for (ComposeRecipientField::Row row :
             {ComposeRecipientField::Row::To, ComposeRecipientField::Row::Cc, ComposeRecipientField::Row::Bcc}) {
            fields.append(new ComposeRecipientField(store, row, &window));
            column->addWidget(fields.back());
        }
        column->addStretch(1);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    ComposeRecipientField &to() { return *fields[0]; }
    ComposeRecipientField &cc() { return *fields[1]; }
    ComposeRecipientField &bcc() { return *fields[2]; }

    void focus(ComposeRecipientField &field)
    {
        window.activateWindow();
        field.input()->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return field.input()->hasFocus(); }, 1000));
    }
    void type(ComposeRecipientField &field, const QString &text)
    {
        focus(field);
        QTest::keyClicks(field.input(), text);
    }
    void paste(ComposeRecipientField &field, const QString &text)
    {
        focus(field);
        QApplication::clipboard()->setText(text);
        QTest::keyClick(field.input(), Qt::Key_V, Qt::ControlModifier);
    }
    static QStringList chipTexts(ComposeRecipientField &field)
    {
        QStringList texts;
        for (RecipientChip *chip : field.chips())
            texts.append(RecipientChip::displayText(chip->entry()));
        return texts;
    }

    test::KeptSettings kept{QStringLiteral("tavixmail.recentRecipients"), QStringLiteral("tavixmail.demoOptIn")};
    MailStore store;
    QWidget window;
    QList<ComposeRecipientField *> fields;
};

} // namespace

TEST_F(ComposeRecipientFieldTest, ShowsItsRowsLabelAndSymbol)
{
    EXPECT_EQ(ComposeRecipientField::label(ComposeRecipientField::Row::To), QStringLiteral("To"));
    EXPECT_EQ(ComposeRecipientField::symbol(ComposeRecipientField::Row::To), QStringLiteral("arrow.right.circle"));
    EXPECT_EQ(ComposeRecipientField::symbol(ComposeRecipientField::Row::Cc), QStringLiteral("person.2"));
    EXPECT_EQ(ComposeRecipientField::symbol(ComposeRecipientField::Row::Bcc), QStringLiteral("eye.slash"));
    EXPECT_EQ(cc().input()->placeholderText(), QStringLiteral("Cc"));
    type(cc(), QStringLiteral("a@x.org "));
    // The placeholder goes once there is a chip.
    EXPECT_EQ(cc().input()->placeholderText(), QString());
}

TEST_F(ComposeRecipientFieldTest, TypedAddressesBecomeChipsAtEachKindOfEnd)
{
    struct Case {
        const char *typed;
        QStringList chips;
        const char *left;
        const char *draft;
    };
    const QList<Case> cases{
        {"ann@x.org ", {"ann@x.org"}, "", "ann@x.org"},
        {"ann@x.org,", {"ann@x.org"}, "", "ann@x.org"},
        {"ann@x.org;", {"ann@x.org"}, "", "ann@x.org"},
        {",", {}, "", ""},
        {"ann@x.org bo", {"ann@x.org"}, "bo", "ann@x.org, bo"},
        // A name and a bracketed address wait for Return: the bracketed word is not a whole address.
        {"Jane Doe <jane@x.org> ", {}, "Jane Doe <jane@x.org> ", "Jane Doe <jane@x.org>"},
        // An open quote holds its comma.
        {"\"Doe, Ja", {}, "\"Doe, Ja", "\"Doe, Ja"},
    };
    for (const Case &c : cases) {
        to().input()->clear();
        ComposeDraft empty = store.composeDraft();
        empty.to.clear();
        store.setComposeDraft(empty);
        type(to(), QString::fromUtf8(c.typed));
        EXPECT_EQ(to().committedEntries(), c.chips) << c.typed;
        EXPECT_EQ(to().input()->text(), QString::fromUtf8(c.left)) << c.typed;
        EXPECT_EQ(store.composeDraft().to, QString::fromUtf8(c.draft)) << c.typed;
    }
}

TEST_F(ComposeRecipientFieldTest, ReturnAndTabCommitWhatIsTypedAndKeepTheFocus)
{
    type(to(), QStringLiteral("Jane Doe <jane@x.org>"));
    QTest::keyClick(to().input(), Qt::Key_Return);
    EXPECT_THAT(to().committedEntries(), ElementsAre("Jane Doe <jane@x.org>"));
    EXPECT_TRUE(to().input()->hasFocus());

    // A word that is no address still becomes a chip, red, and stays in the draft.
    QTest::keyClicks(to().input(), QStringLiteral("frank"));
    QTest::keyClick(to().input(), Qt::Key_Tab);
    EXPECT_THAT(to().committedEntries(), ElementsAre("Jane Doe <jane@x.org>", "frank"));
    EXPECT_TRUE(to().input()->hasFocus());
    EXPECT_EQ(store.composeDraft().to, QStringLiteral("Jane Doe <jane@x.org>, frank"));
    EXPECT_TRUE(RecipientChip::isValid(to().chips()[0]->entry()));
    EXPECT_FALSE(RecipientChip::isValid(to().chips()[1]->entry()));
    EXPECT_THAT(chipTexts(to()), ElementsAre("Jane Doe", "frank"));

    // With nothing typed, Tab moves on to the next field.
    QTest::keyClick(to().input(), Qt::Key_Tab);
    EXPECT_FALSE(to().input()->hasFocus());
    EXPECT_THAT(to().committedEntries(), ElementsAre("Jane Doe <jane@x.org>", "frank"));
}

TEST_F(ComposeRecipientFieldTest, PastedListsSplitWhereTheUserSeparatedThem)
{
    struct Case {
        const char *pasted;
        QStringList chips;
        const char *left;
    };
    const QList<Case> cases{
        {"a@x.org b@y.org", {"a@x.org", "b@y.org"}, ""},
        {"a@x.org b@y", {"a@x.org"}, "b@y"},
        {"a@x.org, b@y.org", {"a@x.org"}, "b@y.org"},
        {"\"Doe, Jane\" <j@x.org>, b@y.org, ", {"\"Doe, Jane\" <j@x.org>", "b@y.org"}, ""},
        {"a@x.org\nb@y.org\n", {"a@x.org", "b@y.org"}, ""},
    };
    for (const Case &c : cases) {
        ComposeDraft empty = store.composeDraft();
        empty.to.clear();
        store.setComposeDraft(empty);
        paste(to(), QString::fromUtf8(c.pasted));
        EXPECT_EQ(to().committedEntries(), c.chips) << c.pasted;
        EXPECT_EQ(to().input()->text(), QString::fromUtf8(c.left)) << c.pasted;
    }
    // The quoted name is one chip, shown without its quotes, and one recipient in the draft.
    ComposeDraft empty = store.composeDraft();
    empty.to.clear();
    store.setComposeDraft(empty);
    paste(to(), QStringLiteral("\"Doe, Jane\" <j@x.org>, "));
    EXPECT_THAT(chipTexts(to()), ElementsAre("Doe, Jane"));
    EXPECT_EQ(store.composeDraft().to, QStringLiteral("\"Doe, Jane\" <j@x.org>"));
    EXPECT_EQ(ComposeRecipientField::entries(store.composeDraft().to).size(), 1);
}

TEST_F(ComposeRecipientFieldTest, CommittedAddressesTakeTheNameKnownForThem)
{
    store.setPeople({person(QStringLiteral("lee@x.org"), QStringLiteral("Lee, Ann")),
                     person(QStringLiteral("kim@x.org"), QStringLiteral("Kim Park"))});
    type(cc(), QStringLiteral("Kim@X.org lee@x.org "));
    EXPECT_THAT(cc().committedEntries(), ElementsAre("Kim Park <Kim@X.org>", "\"Lee, Ann\" <lee@x.org>"));
    EXPECT_EQ(store.composeDraft().cc, QStringLiteral("Kim Park <Kim@X.org>, \"Lee, Ann\" <lee@x.org>"));
    EXPECT_EQ(store.composeDraft().to, QString());
}

TEST_F(ComposeRecipientFieldTest, PicksASuggestionWithTheArrowKeysOrAClick)
{
    store.setPeople({person(QStringLiteral("sam.hill@x.org"), QStringLiteral("Sam Hill")),
                     person(QStringLiteral("sara@x.org"), QStringLiteral("Sara Lane"))});
    store.setMessages({mail(QStringLiteral("Sandy"), QStringLiteral("sandy@y.org"), QStringLiteral("sam.hill@x.org"))});

    type(to(), QStringLiteral("sa"));
    EXPECT_THAT(addresses(to().suggestions()), ElementsAre("sam.hill@x.org", "sandy@y.org", "sara@x.org"));
    ASSERT_EQ(to().suggestionButtons().size(), 3);
    EXPECT_TRUE(to().suggestionButtons()[0]->isVisible());

    QTest::keyClick(to().input(), Qt::Key_Down);
    QTest::keyClick(to().input(), Qt::Key_Down);
    QTest::keyClick(to().input(), Qt::Key_Down);
    QTest::keyClick(to().input(), Qt::Key_Down); // stays on the last
    QTest::keyClick(to().input(), Qt::Key_Up);
    EXPECT_EQ(to().highlightedSuggestion(), 1);
    EXPECT_TRUE(to().suggestionButtons()[1]->isHighlighted());
    QTest::keyClick(to().input(), Qt::Key_Return);
    EXPECT_THAT(to().committedEntries(), ElementsAre("Sandy <sandy@y.org>"));
    EXPECT_EQ(to().input()->text(), QString());
    EXPECT_THAT(to().suggestions(), IsEmpty());
    EXPECT_EQ(store.composeDraft().to, QStringLiteral("Sandy <sandy@y.org>"));

    // A chip of this row is not offered again; a click picks and gives the focus back.
    type(to(), QStringLiteral("s"));
    EXPECT_THAT(addresses(to().suggestions()), ElementsAre("sam.hill@x.org", "sara@x.org"));
    QTest::mouseClick(to().suggestionButtons()[1], Qt::LeftButton);
    EXPECT_THAT(to().committedEntries(), ElementsAre("Sandy <sandy@y.org>", "Sara Lane <sara@x.org>"));
    EXPECT_TRUE(to().input()->hasFocus());
    EXPECT_EQ(store.composeDraft().to, QStringLiteral("Sandy <sandy@y.org>, Sara Lane <sara@x.org>"));

    // Up from the first leaves the suggestions, and Return then commits what was typed.
    type(to(), QStringLiteral("sam"));
    QTest::keyClick(to().input(), Qt::Key_Down);
    QTest::keyClick(to().input(), Qt::Key_Up);
    EXPECT_EQ(to().highlightedSuggestion(), -1);
    QTest::keyClick(to().input(), Qt::Key_Return);
    EXPECT_EQ(to().committedEntries().last(), QStringLiteral("sam"));
}

TEST_F(ComposeRecipientFieldTest, SuggestsFromOtherRowsAndRecentRecipientsButNeverOwnAddresses)
{
    RecipientHistoryStore::record({QStringLiteral("rita@z.org")});
    MailAccount account;
    account.id = QUuid::createUuid();
    account.email = QStringLiteral("Me.Myself@x.org");
    store.setAccounts({account});
    store.setMessages({mail(QStringLiteral("Me"), QStringLiteral("me.myself@x.org"), QStringLiteral("mel@x.org"))});
    type(bcc(), QStringLiteral("max@q.org "));

    type(to(), QStringLiteral("m"));
    EXPECT_THAT(addresses(to().suggestions()), ElementsAre("max@q.org", "mel@x.org"));
    to().input()->clear();
    type(to(), QStringLiteral("ri"));
    EXPECT_THAT(addresses(to().suggestions()), ElementsAre("rita@z.org"));
}

TEST_F(ComposeRecipientFieldTest, DemoModeTakesTheDemoAccountsAsOwnAddresses)
{
    store.enableDemoMode();
    ASSERT_TRUE(store.usingDemo());
    store.setMessages({mail(QStringLiteral("Jordan"), QStringLiteral("jordan.reyes@example.com"),
                            QStringLiteral("jordan.reyes@example.net, jordi@example.org"))});
    type(to(), QStringLiteral("jord"));
    EXPECT_THAT(addresses(to().suggestions()), ElementsAre("jordi@example.org"));
}

TEST_F(ComposeRecipientFieldTest, BackspaceInAnEmptyFieldAndTheRemoveButtonTakeChipsBack)
{
    type(to(), QStringLiteral("a@x.org b@y.org c@z.org "));
    ASSERT_EQ(to().chips().size(), 3);
    QTest::keyClicks(to().input(), QStringLiteral("d"));
    QTest::keyClick(to().input(), Qt::Key_Backspace); // takes the typed letter only
    EXPECT_EQ(to().committedEntries().size(), 3);
    QTest::keyClick(to().input(), Qt::Key_Backspace);
    EXPECT_THAT(to().committedEntries(), ElementsAre("a@x.org", "b@y.org"));
    EXPECT_EQ(store.composeDraft().to, QStringLiteral("a@x.org, b@y.org"));

    // The remove button of the first chip; the focus goes back to the field.
    bcc().input()->setFocus();
    QTest::mouseClick(to().chips()[0]->removeButton(), Qt::LeftButton);
    EXPECT_THAT(to().committedEntries(), ElementsAre("b@y.org"));
    EXPECT_EQ(store.composeDraft().to, QStringLiteral("b@y.org"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return to().input()->hasFocus(); }, 1000));
    EXPECT_EQ(to().chips().size(), 1);
}

TEST_F(ComposeRecipientFieldTest, ADraftChangedElsewhereRebuildsTheRow)
{
    store.setPeople({person(QStringLiteral("zoe@x.org"), QStringLiteral("Zoe"))});
    type(to(), QStringLiteral("zo"));
    ASSERT_FALSE(to().suggestions().isEmpty());

    ComposeDraft reply = store.composeDraft();
    reply.to = QStringLiteral("Ann <ann@x.org>; bo@y.org cy@z.org");
    store.setComposeDraft(reply);
    EXPECT_THAT(to().committedEntries(), ElementsAre("Ann <ann@x.org>", "bo@y.org", "cy@z.org"));
    EXPECT_EQ(to().input()->text(), QString());
    EXPECT_THAT(to().suggestions(), IsEmpty());
    EXPECT_TRUE(to().suggestionButtons().isEmpty());
    // Entries are taken as they are, and the draft's text is not rewritten by the rebuild.
    EXPECT_EQ(store.composeDraft().to, reply.to);
}

TEST(RecipientChip, ShowsTheNameOrTheBracketedAddress)
{
    struct Case {
        const char *entry;
        const char *shown;
    };
    for (const Case &c : {Case{"Jane Doe <j@x.org>", "Jane Doe"}, Case{"\"Doe, Jane\" <j@x.org>", "Doe, Jane"},
                          Case{" <j@x.org>", "j@x.org"}, Case{"\"\" <j@x.org>", "j@x.org"},
                          Case{"j@x.org", "j@x.org"}, Case{"Jane <j@x.org> later", "Jane <j@x.org> later"}})
        EXPECT_EQ(RecipientChip::displayText(QString::fromUtf8(c.entry)), QString::fromUtf8(c.shown)) << c.entry;
}

TEST_F(ComposeRecipientFieldTest, ALargeMailboxIsGatheredOnAWorkerAndTheTypedTextRankedWhenItLands)
{
    // Keys typed while the worker gathers rank what was there before; the suggestions follow
    // the new mail once its candidates land, with no further key.
    HeldGathering held;
    store.setComposeAddressGathererForTests(held.gatherer());
    store.setMessages(largeMailbox(QStringLiteral("Wendy Marsh"), QStringLiteral("wendy@old.org")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.entered.load(); }, 5000));
    type(to(), QStringLiteral("wen"));
    EXPECT_THAT(to().suggestions(), IsEmpty());
    held.gate.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !to().suggestions().isEmpty(); }, 5000));
    EXPECT_THAT(addresses(to().suggestions()), ElementsAre("wendy@old.org"));
    EXPECT_TRUE(to().suggestionButtons().first()->isVisible());
}

TEST_F(ComposeRecipientFieldTest, APoolGatheredForOlderMailNeverReplacesANewerOne)
{
    HeldGathering held;
    store.setComposeAddressGathererForTests(held.gatherer());
    store.setMessages(largeMailbox(QStringLiteral("Wendy Marsh"), QStringLiteral("wendy@old.org")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.entered.load(); }, 5000));
    // The mail changes under the running worker, to a mailbox small enough to gather at once.
    store.setMessages({mail(QStringLiteral("Wendell Ray"), QStringLiteral("wendell@new.org"))});
    type(to(), QStringLiteral("wen"));
    EXPECT_THAT(addresses(to().suggestions()), ElementsAre("wendell@new.org"));
    // The older worker ends late: its candidates are dropped.
    held.gate.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.finished.load(); }, 5000));
    QTest::qWait(50);
    QTest::keyClick(to().input(), Qt::Key_Backspace);
    QTest::keyClicks(to().input(), QStringLiteral("n"));
    EXPECT_THAT(addresses(to().suggestions()), ElementsAre("wendell@new.org"));
    EXPECT_THAT(addresses(store.composeAddressSuggestions(QStringLiteral("wen"), {}, 6)), ElementsAre("wendell@new.org"));
}

} // namespace compose_recipient_field_test
