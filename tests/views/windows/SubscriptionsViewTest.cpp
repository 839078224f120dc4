// The Subscriptions sheet over a real store: which senders each list shows with what counts and
// phase, the search, and an unsubscribe clicked on a row going out as a one-click request to a
// local HTTPS peer.
#include "views/windows/SubscriptionsView.h"
#include "ScreenshotCheck.h"

#include "KeptSettings.h"
#include "OneClickPeer.h"
#include "TestCertificate.h"

#include "core/model/UnsubscribeInfo.h"
#include "services/state/ToastCenter.h"
#include "services/store/MailStore.h"
#include "views/kit/SheetChrome.h"
#include "views/kit/ViewEnvironment.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace subscriptions_view_test {

using namespace tavix;
using namespace tavix::test;

namespace {

// The store's clock and the base for every message date, so the age given to message() is exact.
const Date now = Date::fromReferenceSeconds(800000000);
const QUuid account = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
const QString unsubscribedSetting = QStringLiteral("tavixmail.unsubscribedSenders");

// The unsubscribe argument is the raw header value, angle brackets included, and nullopt means the
// mail has no such header. The one-click flag is separate, so a header can be present without it.
MailMessage message(const QString &uid, const QString &fromName, const QString &fromEmail, MailFolder folder,
                    std::optional<QString> unsubscribe = std::nullopt, double ageSeconds = 0, bool oneClick = false)
{
    MailMessage made;
    // The id ends in a colon and the uid, which lets a test recognise the chosen message by its
    // ending, such as ":8".
    made.id = account.toString(QUuid::WithoutBraces).toUpper() + u':' + rawValue(folder) + u':' + uid;
    made.accountId = account;
    made.folder = folder;
    made.fromName = fromName;
    made.fromEmail = fromEmail;
    made.subject = QStringLiteral("Issue ") + uid;
    made.date = now.addingSeconds(-ageSeconds);
    // Sent and archived messages are marked unread as well, which is why all three of Ann's
    // messages count as unread in her row.
    made.unread = true;
    made.listUnsubscribe = std::move(unsubscribe);
    made.listUnsubscribeOneClick = oneClick;
    return made;
}

// Enough for a sender to count as offering unsubscribe. The tests that use it do not click a row's
// button, so no mail has to be sent.
const QString mailtoHeader = QStringLiteral("<mailto:leave@lists.example.org>");

class SubscriptionsSheet : public testing::Test {
protected:
    void SetUp() override
    {
        // Both the saved setting and the store's own set are emptied. The store is built before
        // SetUp runs, so clearing the setting alone would not change anything it had already read.
        UserDefaults::standard().remove(unsubscribedSetting);
        store.setUnsubscribedSenders({});
        ToastCenter::shared().dismiss();
        ViewEnvironment::setPalette(&host, ThemePalette::forAppearance(AppAppearance::light));
        host.resize(900, 700);
    }
    void TearDown() override
    {
        // The sheet goes before the store it uses. The list of hosts treated as public is shared
        // beyond this fixture, so it is emptied again for the tests that follow.
        sheet.reset();
        UnsubscribeInfo::setPublicHostsForTests({});
    }
    SubscriptionsView &open()
    {
        sheet = std::make_unique<SubscriptionsView>(store, &host);
        sheet->show();
        // Waits until the window is on screen, because the tests use the position of a painted
        // button and grab the list's pixels, and both need a finished layout. EXPECT is used since
        // the function returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        return *sheet;
    }
    // Two newsletters in the inbox (one with two issues), a frequent sender without any
    // unsubscribe, and one whose unsubscribe is only on mail outside the inbox.
    void fillMailbox()
    {
        // Messages 1 and 2 differ in the case of their address but are one sender. Message 3 has
        // no name, so its address stands in. Ann's three messages are spread over inbox, archive
        // and sent, without any header. The club's are all archived, and 7 lacks the header that 8
        // and 9 have. Ages rise from 10 to 90 seconds, so the numbers run from newest to oldest.
        store.setMessages({
            message(QStringLiteral("1"), QStringLiteral("Weekly News"), QStringLiteral("News@Letters.example.org"),
                    MailFolder::inbox, mailtoHeader, 10),
            message(QStringLiteral("2"), QStringLiteral("Weekly News"), QStringLiteral("news@letters.example.org"),
                    MailFolder::inbox, mailtoHeader, 20),
            message(QStringLiteral("3"), QString(), QStringLiteral("deals@shop.example.com"), MailFolder::inbox,
                    mailtoHeader, 30),
            message(QStringLiteral("4"), QStringLiteral("Ann Lee"), QStringLiteral("ann@example.org"), MailFolder::inbox,
                    std::nullopt, 40),
            message(QStringLiteral("5"), QStringLiteral("Ann Lee"), QStringLiteral("ann@example.org"), MailFolder::archive,
                    std::nullopt, 50),
            message(QStringLiteral("6"), QStringLiteral("Ann Lee"), QStringLiteral("ann@example.org"), MailFolder::sent,
                    std::nullopt, 60),
            message(QStringLiteral("7"), QStringLiteral("Club Digest"), QStringLiteral("club@example.net"),
                    MailFolder::archive, std::nullopt, 70),
            message(QStringLiteral("8"), QStringLiteral("Club Digest"), QStringLiteral("club@example.net"),
                    MailFolder::archive, QStringLiteral("<mailto:off@example.net>"), 80),
            message(QStringLiteral("9"), QStringLiteral("Club Digest"), QStringLiteral("club@example.net"),
                    MailFolder::archive, QStringLiteral("<mailto:second@example.net>"), 90),
        });
    }
    void clickMode(SubscriptionsView::Mode mode)
    {
        // Goes through the real button, so the switch is tested along with the list it leads to.
        QTest::mouseClick(sheet->modeButton(mode), Qt::LeftButton);
    }
    QStringList shownNames() const
    {
        QStringList names;
        for (const SubscriptionRow &row : sheet->rows())
            names.append(row.name);
        return names;
    }

    // Declared first, so it exists before SetUp removes the setting and is destroyed after the
    // store and the sheet.
    KeptSettings kept{unsubscribedSetting};
    MailStore store{nullptr, [] { return now; }};
    QWidget host;
    std::unique_ptr<SubscriptionsView> sheet;
};

} // namespace

TEST(SubscriptionsViewText, InitialsAndQueryMatching)
{
    const struct {
        QString name;
        QString email;
        QString initials;
    } initials[] = {
        {QStringLiteral("mary ann lee"), QStringLiteral("m@example.org"), QStringLiteral("MA")},
        {QStringLiteral("  mary   ann "), QStringLiteral("m@example.org"), QStringLiteral("MA")},
        {QString(), QStringLiteral("deals@shop.example.com"), QStringLiteral("DE")},
        {QStringLiteral("x"), QStringLiteral("x@example.org"), QStringLiteral("X")},
        {QStringLiteral("\u00E9mile zola"), QStringLiteral("z@example.org"), QStringLiteral("\u00C9Z")},
        // A flag is one character of two code points, a family of one of seven.
        {QStringLiteral("\U0001F1EB\U0001F1F7 news"), QStringLiteral("f@example.org"),
         QStringLiteral("\U0001F1EB\U0001F1F7N")},
        {QStringLiteral("\U0001F469\u200D\U0001F4BBdev"), QStringLiteral("d@example.org"),
         QStringLiteral("\U0001F469\u200D\U0001F4BBD")},
    };
    for (const auto &entry : initials)
        EXPECT_EQ(SubscriptionsView::initials(entry.name, entry.email), entry.initials) << entry.name.toStdString();

    // An empty query matches everyone. Otherwise the query may occur anywhere in the name or the
    // address, in any case: "NN L" is found across the space in "Ann Lee".
    EXPECT_TRUE(SubscriptionsView::matches(QString(), QStringLiteral("Ann"), QStringLiteral("ann@example.org")));
    EXPECT_TRUE(SubscriptionsView::matches(QStringLiteral("NN L"), QStringLiteral("Ann Lee"), QStringLiteral("a@x.org")));
    EXPECT_TRUE(SubscriptionsView::matches(QStringLiteral("X.ORG"), QStringLiteral("Ann Lee"), QStringLiteral("a@x.org")));
    EXPECT_FALSE(SubscriptionsView::matches(QStringLiteral("bob"), QStringLiteral("Ann Lee"), QStringLiteral("a@x.org")));
}

TEST_F(SubscriptionsSheet, WithNoMailBothListsExplainThemselvesWhateverTheQuery)
{
    open();
    EXPECT_EQ(sheet->mode(), SubscriptionsView::Mode::unsubscribe);
    EXPECT_TRUE(sheet->showsEmptyState());
    EXPECT_EQ(sheet->emptyTitle(), QStringLiteral("Nothing to unsubscribe"));
    EXPECT_EQ(sheet->emptyDetail(), QStringLiteral("Inbox senders that include an unsubscribe link will show up here."));
    EXPECT_EQ(sheet->subtitleText(), QStringLiteral("Newsletters in this inbox that offer unsubscribe."));
    // With no senders at all, a query does not turn the message into "No matches"; the explanation
    // of the empty list takes precedence. The text stays in the field for the second list below.
    QTest::keyClicks(sheet->searchField(), QStringLiteral("zzz"));
    EXPECT_EQ(sheet->emptyTitle(), QStringLiteral("Nothing to unsubscribe"));

    clickMode(SubscriptionsView::Mode::frequent);
    EXPECT_EQ(sheet->emptyTitle(), QStringLiteral("Not enough mail yet"));
    EXPECT_EQ(sheet->emptyDetail(), QStringLiteral("Frequent senders show up after a few messages from the same person."));
    EXPECT_EQ(sheet->subtitleText(), QStringLiteral("People who write you the most."));
}

TEST_F(SubscriptionsSheet, ListsNewslettersAndFrequentSendersWithTheirCountsAndButtons)
{
    fillMailbox();
    open();
    ASSERT_FALSE(sheet->showsEmptyState());
    EXPECT_THAT(shownNames(), testing::ElementsAre(QStringLiteral("Weekly News"), QStringLiteral("deals@shop.example.com")));
    // The address is shown in lower case although message 1 spells it with capitals. That form
    // also joins the two messages into one row.
    EXPECT_EQ(sheet->rows()[0].email, QStringLiteral("news@letters.example.org"));
    EXPECT_EQ(sheet->rows()[0].detail, QStringLiteral("2 in inbox"));
    EXPECT_EQ(sheet->rows()[1].detail, QStringLiteral("1 in inbox"));
    // Counts senders, not messages: three inbox messages come from two senders.
    EXPECT_EQ(sheet->subtitleText(), QStringLiteral("2 senders offer unsubscribe."));

    clickMode(SubscriptionsView::Mode::frequent);
    EXPECT_EQ(sheet->subtitleText(), QStringLiteral("2 people write you most often."));
    // Weekly News with two messages and the shop with one are absent here; Ann and the club have
    // three each.
    ASSERT_THAT(shownNames(), testing::ElementsAre(QStringLiteral("Ann Lee"), QStringLiteral("Club Digest")));
    const SubscriptionRow &ann = sheet->rows()[0];
    // The three emails include the archived and the sent one. The text after "last" is left open,
    // as it describes a time.
    EXPECT_TRUE(ann.detail.startsWith(QStringLiteral("3 emails \u00B7 3 unread \u00B7 last "))) << ann.detail.toStdString();
    // None of Ann's messages has an unsubscribe header, so there is nothing her row could act on.
    EXPECT_FALSE(ann.canAct);
    // The club's first message in the store's order with a usable header is the one acted on.
    const SubscriptionRow &club = sheet->rows()[1];
    EXPECT_TRUE(club.canAct);
    ASSERT_TRUE(club.target.has_value());
    // Message 7 comes earlier but has no header, and 9 has one but comes later, so 8 is the
    // target.
    EXPECT_TRUE(club.target->id.endsWith(QStringLiteral(":8")));

    // An unsubscribed sender shows as done in both lists, and the subtitle counts it.
    store.setUnsubscribedSenders({QStringLiteral("news@letters.example.org"), QStringLiteral("club@example.net")});
    // The sheet follows the store with a delay, so the club's row is polled. The entries in the
    // store's set are lower-case addresses, the same form the rows show.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->rows()[1].phase == SubscriptionRow::Phase::done; }, 2000));
    clickMode(SubscriptionsView::Mode::unsubscribe);
    // The club is also unsubscribed but has no inbox mail, so it is not part of this list: one of
    // the two newsletters is done.
    EXPECT_EQ(sheet->subtitleText(), QStringLiteral("1 of 2 unsubscribed."));
    EXPECT_EQ(sheet->rows()[0].phase, SubscriptionRow::Phase::done);
    EXPECT_EQ(sheet->rows()[1].phase, SubscriptionRow::Phase::ready);
}

TEST_F(SubscriptionsSheet, TheSearchNarrowsBothListsAndSaysWhenNothingMatches)
{
    fillMailbox();
    open();
    // Spaces alone do not filter, so both rows stay, but the field is not empty and the clear
    // button appears.
    QTest::keyClicks(sheet->searchField(), QStringLiteral("   "));
    EXPECT_EQ(sheet->rows().size(), 2);
    EXPECT_TRUE(sheet->clearButton()->isVisible());
    sheet->searchField()->clear();
    // The query is trimmed and compared without regard to case. It matches the shop's address, as
    // that sender has no name.
    QTest::keyClicks(sheet->searchField(), QStringLiteral(" SHOP.EX "));
    EXPECT_THAT(shownNames(), testing::ElementsAre(QStringLiteral("deals@shop.example.com")));
    // The subtitle counts the whole list, not the matches.
    EXPECT_EQ(sheet->subtitleText(), QStringLiteral("2 senders offer unsubscribe."));

    sheet->searchField()->clear();
    // The tags must appear as typed in the message, and the spaces around the query must be gone
    // from the quotation.
    QTest::keyClicks(sheet->searchField(), QStringLiteral(" <b>nobody</b> "));
    EXPECT_TRUE(sheet->showsEmptyState());
    EXPECT_EQ(sheet->emptyTitle(), QStringLiteral("No matches"));
    EXPECT_EQ(sheet->emptyDetail(), QStringLiteral("Nothing in this list matches \u201C<b>nobody</b>\u201D."));
    // Switching lists keeps the query, so the frequent senders are narrowed by it too.
    clickMode(SubscriptionsView::Mode::frequent);
    EXPECT_EQ(sheet->emptyTitle(), QStringLiteral("No matches"));

    QTest::mouseClick(sheet->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet->searchField()->text().isEmpty());
    EXPECT_FALSE(sheet->clearButton()->isVisible());
    // These are the two frequent senders, since the mode was switched above.
    EXPECT_EQ(sheet->rows().size(), 2);
}

TEST_F(SubscriptionsSheet, UnsubscribeClickedOnARowGoesOutAsOneClickAndTheRowEndsDone)
{
    // The peer speaks HTTPS with a test certificate, which must be trusted before the request is
    // made.
    TestCertificate::trust();
    // Has localhost treated as a public host for this test, so a link to the local peer can be
    // used; TearDown takes it back.
    UnsubscribeInfo::setPublicHostsForTests({QStringLiteral("localhost")});
    OneClickPeer peer;
    ASSERT_TRUE(peer.isListening());
    store.setMessages({message(QStringLiteral("1"), QStringLiteral("Weekly News"), QStringLiteral("news@letters.example.org"),
                               MailFolder::inbox, u'<' + peer.url(QStringLiteral("/u/1")).toString() + u'>', 10, true)});
    open();
    // The button is painted by the list and is not a widget of its own. The click therefore goes
    // to the viewport, at the centre of the rectangle the sheet reports for row 0.
    const QRect button = sheet->unsubscribeButtonRect(0);
    ASSERT_TRUE(button.isValid());
    QTest::mouseClick(sheet->list()->viewport(), Qt::LeftButton, {}, button.center());
    // The store marks the sender as pending during the click itself. The row's phase follows a
    // little later, which is why it is polled on the next line.
    EXPECT_TRUE(store.unsubscribePending().contains(QStringLiteral("news@letters.example.org")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->rows()[0].phase == SubscriptionRow::Phase::working; }, 2000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->rows()[0].phase == SubscriptionRow::Phase::done; }, 30000));
    // Fatal, because the first request is read next. Exactly one may have arrived.
    ASSERT_EQ(peer.received.size(), 1);
    EXPECT_TRUE(peer.received[0].startsWith("POST /u/1 HTTP/1.1\r\n"));
    // A one-click unsubscribe under RFC 8058 is a POST whose body is this single pair.
    EXPECT_TRUE(peer.received[0].endsWith("List-Unsubscribe=One-Click"));
    EXPECT_TRUE(store.unsubscribedSenders().contains(QStringLiteral("news@letters.example.org")));
    EXPECT_EQ(sheet->subtitleText(), QStringLiteral("1 of 1 unsubscribed."));
    // A done row offers no button any more: a second click sends nothing.
    QTest::mouseClick(sheet->list()->viewport(), Qt::LeftButton, {}, button.center());
    // Leaves time for a second request to arrive if the click at the old position still had an
    // effect.
    QTest::qWait(100);
    EXPECT_EQ(peer.received.size(), 1);
}

TEST_F(SubscriptionsSheet, UnsubscribeOnAFrequentSenderActsOnItsFirstMessageWithAUsableHeader)
{
    TestCertificate::trust();
    UnsubscribeInfo::setPublicHostsForTests({QStringLiteral("localhost")});
    OneClickPeer peer;
    ASSERT_TRUE(peer.isListening());
    // The stated return type makes a finished QString. Where Qt is set to build concatenations
    // lazily, the bare expression could refer to temporaries that are gone after the return.
    const auto header = [&](const QString &path) -> QString {
        return u'<' + peer.url(path).toString() + u'>';
    };
    // Mail outside the inbox only: no newsletter row, but a frequent sender that can be left.
    store.setMessages({
        message(QStringLiteral("1"), QStringLiteral("Club Digest"), QStringLiteral("club@example.net"), MailFolder::archive,
                std::nullopt, 10),
        message(QStringLiteral("2"), QStringLiteral("Club Digest"), QStringLiteral("Club@Example.net"), MailFolder::archive,
                header(QStringLiteral("/u/2")), 20, true),
        message(QStringLiteral("3"), QStringLiteral("Club Digest"), QStringLiteral("club@example.net"), MailFolder::sent,
                header(QStringLiteral("/u/3")), 30, true),
    });
    open();
    clickMode(SubscriptionsView::Mode::frequent);
    // The three messages, one with capitals in its address, must form a single row before row 0 is
    // clicked.
    ASSERT_EQ(sheet->list()->model()->rowCount(), 1);
    const QRect button = sheet->unsubscribeButtonRect(0);
    ASSERT_TRUE(button.isValid());
    QTest::mouseClick(sheet->list()->viewport(), Qt::LeftButton, {}, button.center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.unsubscribedSenders().contains(QStringLiteral("club@example.net")); },
                                30000));
    ASSERT_EQ(peer.received.size(), 1);
    // Message 1 has no header, so the request goes to the link of message 2, and the later link
    // /u/3 is not used.
    EXPECT_TRUE(peer.received[0].startsWith("POST /u/2 HTTP/1.1\r\n")) << peer.received[0].toStdString();
}

TEST_F(SubscriptionsSheet, TheCloseButtonAndEscapeCloseTheSheet)
{
    open();
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    // Closing only hides the sheet, so open() builds a new one in its place and Escape is tested
    // from a fresh start.
    open();
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
}

// The row's button is painted by the list, so the pixels are what shows it: the kit's face in the
// palette's colours with readable words, not the platform's push button, whatever the application's
// own colours are.
TEST_F(SubscriptionsSheet, TheRowsUnsubscribeButtonIsTheKitsBorderedButtonInBothAppearances)
{
    fillMailbox();
    for (const AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        // Names the appearance in any failure message, as both passes run the same checks.
        SCOPED_TRACE(rawValue(appearance).toStdString());
        const ThemePalette &palette = ThemePalette::forAppearance(appearance);
        ViewEnvironment::setPalette(&host, palette);
        open();
        QTest::qWait(50);
        const QRect button = sheet->unsubscribeButtonRect(0);
        ASSERT_TRUE(button.isValid());
        // Converting to a format without alpha gives plain opaque colours to compare.
        const QImage picture = sheet->list()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The face's middle, left of the words: the elevated fill over the card.
        const QRgb face = picture.pixel(button.left() + 4, button.center().y());
        // A contrast ratio is 1 for equal colours and 21 for black on white, so below 1.3 the face
        // is almost the palette's elevated colour, with room for slight blending.
        EXPECT_LT(tavix::test::contrastRatio(face, palette.elevated.rgb()), 1.3)
            << QColor(face).name().toStdString();
        // Starts at the lowest possible ratio and keeps the highest found. Glyph edges are blended
        // with the face, so the strongest pixel comes closest to the real text colour. The loops
        // stay two pixels inside the button, so that its border is not taken for the words.
        double strongest = 1;
        for (int y = button.top() + 2; y < button.bottom() - 1; ++y)
            for (int x = button.left() + 2; x < button.right() - 1; ++x)
                strongest = std::max(strongest, tavix::test::contrastRatio(picture.pixel(x, y), face));
        // 4.5 is the WCAG AA minimum for text of normal size.
        EXPECT_GE(strongest, 4.5);
    }
}

TEST_F(SubscriptionsSheet, SavesScreenshotsInBothAppearances)
{
    fillMailbox();
    // One newsletter is already unsubscribed, so each picture shows a finished row next to one
    // that still has its button.
    store.setUnsubscribedSenders({QStringLiteral("deals@shop.example.com")});
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    for (const AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        ViewEnvironment::setPalette(&host, ThemePalette::forAppearance(appearance));
        open();
        QTest::qWait(50);
        const QString path =
            QStringLiteral(TAVIX_SCREENSHOT_DIR "/subscriptions-") + rawValue(appearance) + QStringLiteral(".png");
        EXPECT_TRUE(tavix::test::saveCheckedScreenshot(*sheet, path, tavix::ViewEnvironment::palette(&*sheet)));
    }
}

} // namespace subscriptions_view_test
