#include "views/reading/AddressCopyText.h"
#include "views/reading/AddressLines.h"

#include "services/state/ToastCenter.h"
#include "services/store/MailStore.h"
#include "views/kit/ViewEnvironment.h"

#include <gmock/gmock.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QTest>

#include <memory>

namespace reading_pane_address_test {

using namespace tavix;

namespace {

const QString from = QStringLiteral("ann@example.com");
const QString to = QStringLiteral("Bob Stone <BOB@Example.com>, ann@example.com");
const QString cc = QStringLiteral("bob@example.com, Just A Name");

QString clipboardText()
{
    return QGuiApplication::clipboard()->text();
}

QString toastText()
{
    const auto &toast = ToastCenter::shared().current();
    return toast ? toast->message : QString();
}

// The menu's only or named item, triggered; the menu goes with the test.
void trigger(QMenu *menu, const QString &title)
{
    const std::unique_ptr<QMenu> owned(menu);
    for (QAction *action : menu->actions()) {
        if (action->text() == title) {
            action->trigger();
            return;
        }
    }
    ADD_FAILURE() << "no item " << title.toStdString();
}

QStringList itemTitles(QMenu *menu)
{
    const std::unique_ptr<QMenu> owned(menu);
    QStringList titles;
    for (QAction *action : menu->actions())
        titles.append(action->text());
    return titles;
}

class AddressLines : public testing::Test {
protected:
    void SetUp() override
    {
        ToastCenter::shared().dismiss();
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override { ToastCenter::shared().dismiss(); }
    MailStore store;
};

} // namespace

TEST(AddressCopyText, ListsEachHeadersAddressesAndTheMessagesOnceEach)
{
    EXPECT_EQ(AddressCopyText::bareList(to), QStringLiteral("BOB@Example.com, ann@example.com"));
    EXPECT_EQ(AddressCopyText::bareList(cc), QStringLiteral("bob@example.com"));
    EXPECT_EQ(AddressCopyText::bareList(QStringLiteral("Just A Name")), QString());
    // The first spelling of an address wins over later ones in other capitals.
    EXPECT_EQ(AddressCopyText::messageList(from, to, cc), QStringLiteral("ann@example.com, BOB@Example.com"));
    EXPECT_EQ(AddressCopyText::messageList(QString(), QString(), QStringLiteral("Just A Name")), QString());
}

TEST(AddressCopyText, CopiesTrimmedTextAndLeavesTheClipboardAloneForBlankText)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    AddressCopyText::copy(QStringLiteral("  \n "));
    EXPECT_EQ(clipboardText(), QStringLiteral("before"));
    AddressCopyText::copy(QStringLiteral(" ann@example.com\n"));
    EXPECT_EQ(clipboardText(), QStringLiteral("ann@example.com"));
}

struct LineCase {
    const char *name;
    QString raw;
    QString item;
    QString copied;
    QString toast;
};

class RecipientLineCopy : public AddressLines, public testing::WithParamInterface<LineCase> {};

TEST_P(RecipientLineCopy, CopiesTheLinesAddressesOrItsRawText)
{
    const LineCase &c = GetParam();
    RecipientAddressLine line(QStringLiteral("To"), c.raw, QFont());
    EXPECT_EQ(line.text(), QString(QStringLiteral("To ") + c.raw));
    EXPECT_THAT(itemTitles(line.makeContextMenu(nullptr)), testing::ElementsAre(c.item));
    trigger(line.makeContextMenu(nullptr), c.item);
    EXPECT_EQ(clipboardText(), c.copied);
    EXPECT_EQ(toastText(), c.toast);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RecipientLineCopy,
    testing::Values(LineCase{"one", QStringLiteral("Ann <ann@example.com>"), QStringLiteral("Copy Email Address"),
                             QStringLiteral("ann@example.com"), QStringLiteral("Copied ann@example.com")},
                    LineCase{"two", to, QStringLiteral("Copy Email Addresses"),
                             QStringLiteral("BOB@Example.com, ann@example.com"), QStringLiteral("Copied email addresses")},
                    LineCase{"namesOnly", QStringLiteral("Team, Others"), QStringLiteral("Copy Email Address"),
                             QStringLiteral("Team, Others"), QStringLiteral("Copied Team, Others")}),
    [](const testing::TestParamInfo<LineCase> &info) { return std::string(info.param.name); });

TEST_F(AddressLines, SenderAddressCopiesOrStartsANewMessageFromItsAccount)
{
    const QUuid account = QUuid::createUuid();
    EmailAddressText address(store, from, QStringLiteral("Ann"), account, QFont());
    EXPECT_THAT(itemTitles(address.makeContextMenu(nullptr)),
                testing::ElementsAre(QStringLiteral("New Message"), QStringLiteral("Copy Email Address")));
    trigger(address.makeContextMenu(nullptr), QStringLiteral("Copy Email Address"));
    EXPECT_EQ(clipboardText(), from);
    EXPECT_EQ(toastText(), QStringLiteral("Copied ann@example.com"));

    trigger(address.makeContextMenu(nullptr), QStringLiteral("New Message"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return store.composeDraft().to.contains(from); }, 5000));
    EXPECT_EQ(store.composeDraft().accountId, account);
}

TEST_F(AddressLines, SenderAddressTakesTheAccentAndUnderlineWhileHovered)
{
    const ThemePalette &palette = ViewEnvironment::palette(nullptr);
    EmailAddressText address(store, from, QString(), std::nullopt, QFont());
    address.show();
    EXPECT_EQ(address.palette().color(QPalette::WindowText), palette.muted);
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(&address, &enter);
    EXPECT_EQ(address.palette().color(QPalette::WindowText), palette.accent);
    EXPECT_TRUE(address.font().underline());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&address, &leave);
    EXPECT_EQ(address.palette().color(QPalette::WindowText), palette.muted);
    EXPECT_FALSE(address.font().underline());
}

TEST_F(AddressLines, CopyAllButtonCopiesEachAddressOnceOrIsHiddenWithoutAny)
{
    CopyMessageAddressesButton button(from, to, cc);
    EXPECT_FALSE(button.isHidden());
    button.press();
    EXPECT_EQ(clipboardText(), QStringLiteral("ann@example.com, BOB@Example.com"));
    EXPECT_EQ(toastText(), QStringLiteral("Copied email addresses"));

    CopyMessageAddressesButton none(QString(), QStringLiteral("Team"), QString());
    EXPECT_TRUE(none.isHidden());
}

TEST_F(AddressLines, RecipientLineHeightFollowsItsWidthFontAndText)
{
    const QString many = QStringList(12, to).join(QStringLiteral(", "));
    // What a line made afresh answers, which has worked nothing out before.
    const auto fresh = [&](const QString &raw, const QFont &font, int width) {
        return RecipientAddressLine(QStringLiteral("To"), raw, font).heightForWidth(width);
    };
    QFont font;
    font.setPointSize(12);
    RecipientAddressLine line(QStringLiteral("To"), many, font);
    const QList<int> widths = {600, 180, 600, 90, 1200, 180, 600};
    for (int width : widths)
        EXPECT_EQ(line.heightForWidth(width), fresh(many, font, width)) << width;
    EXPECT_GT(line.heightForWidth(180), line.heightForWidth(1200)) << "a narrow line wraps onto more rows";

    // A larger font, then a shorter text: no height from before them is given again.
    QFont larger = font;
    larger.setPointSize(24);
    line.setFont(larger);
    for (int width : widths)
        EXPECT_EQ(line.heightForWidth(width), fresh(many, larger, width)) << width;
    line.setText(QStringLiteral("To ") + from);
    EXPECT_EQ(line.heightForWidth(180), fresh(from, larger, 180));
}

} // namespace reading_pane_address_test
