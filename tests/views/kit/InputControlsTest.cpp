/*
 * Exercises the search box, the password field and the sender picker through their inner editors
 * and buttons, as a user would. The search tests count published signals around the delay
 * publishDelayMs, so they wait in real time. The picker test writes aliases to a store that
 * outlives the widget, and empties them again at its end.
 */
#include "views/kit/InputControls.h"

#include "services/workspace/AliasStore.h"

#include <gmock/gmock.h>

#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace input_controls_test {

using namespace tavix;
using testing::ElementsAre;

TEST(TavixSearchField, PublishesOnlyThePauseAfterTheLastKeystroke)
{
    TavixSearchField field(QStringLiteral("Search mail"), true);
    QSignalSpy published(&field, &TavixSearchField::textPublished);
    QTest::keyClicks(field.editor(), QStringLiteral("abc"));
    EXPECT_EQ(published.size(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return published.size() == 1; }, 2000));
    EXPECT_EQ(published.at(0).at(0).toString(), QStringLiteral("abc"));
    // Three delays are long enough for a second, unwanted publish to show up.
    QTest::qWait(3 * TavixSearchField::publishDelayMs);
    EXPECT_EQ(published.size(), 1);

    // A character typed and removed within the pause publishes nothing.
    QTest::keyClick(field.editor(), Qt::Key_D);
    // The draft is back at "abc", which equals the last published text, so the pause ends without
    // a signal.
    QTest::keyClick(field.editor(), Qt::Key_Backspace);
    QTest::qWait(3 * TavixSearchField::publishDelayMs);
    EXPECT_EQ(published.size(), 1);

    // Emptying the box publishes at once.
    field.clearButton()->click();
    // Checked with no wait in between, so a clear that went through the delay would fail here; the
    // entry at index 1 is read next.
    ASSERT_EQ(published.size(), 2);
    EXPECT_EQ(published.at(1).at(0).toString(), QString());
}

TEST(TavixSearchField, AnOutsideChangeReplacesTheDraftAndDropsThePendingPublish)
{
    TavixSearchField field(QStringLiteral("Search mail"), false);
    QSignalSpy published(&field, &TavixSearchField::textPublished);
    QTest::keyClicks(field.editor(), QStringLiteral("old"));
    // Set while "old" is still waiting for its pause. The pending publish must be dropped, or it
    // would later announce text that the box no longer holds.
    field.setText(QStringLiteral("from:ann"));
    EXPECT_EQ(field.draft(), QStringLiteral("from:ann"));
    QTest::qWait(3 * TavixSearchField::publishDelayMs);
    EXPECT_EQ(published.size(), 0);
    EXPECT_EQ(field.text(), QStringLiteral("from:ann"));
}

TEST(PasswordRevealField, RevealKeepsTheTextAndTheFieldStaysSensitive)
{
    PasswordRevealField field(QStringLiteral("Password"), true);
    QTest::keyClicks(field.editor(), QStringLiteral("s3cret"));
    EXPECT_EQ(field.editor()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field.revealButton()->toolTip(), QStringLiteral("Show password"));
    field.revealButton()->press();
    EXPECT_TRUE(field.isRevealed());
    EXPECT_EQ(field.editor()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(field.editor()->text(), QStringLiteral("s3cret"));
    EXPECT_EQ(field.revealButton()->toolTip(), QStringLiteral("Hide password"));
    // Qt clears these hints when a line edit switches to the normal echo mode, so the field has to
    // set them again after revealing.
    EXPECT_TRUE(field.editor()->inputMethodHints() & Qt::ImhSensitiveData);
    EXPECT_TRUE(field.editor()->inputMethodHints() & Qt::ImhNoPredictiveText);
}

TEST(ComposeFromRow, ListsEachAccountFollowedByItsAliases)
{
    MailAccount ada;
    ada.id = QUuid::createUuid();
    ada.email = QStringLiteral("ada@example.org");
    ada.displayName = QStringLiteral("Ada");
    MailAccount nameless;
    nameless.id = QUuid::createUuid();
    nameless.email = QStringLiteral("x@example.org");
    // The aliases must be stored before entries() is called, since the list is built from them. A
    // fresh account id keeps them apart from those of other accounts.
    AliasStore::setAliases({QStringLiteral("a1@example.org"), QStringLiteral("a2@example.org")}, ada.id);
    QStringList titles;
    const auto entries = ComposeFromRow::entries({ada, nameless});
    for (const auto &entry : entries)
        titles.append(entry.title);
    EXPECT_THAT(titles, ElementsAre(QStringLiteral("Ada <ada@example.org>"), QStringLiteral("Ada via a1@example.org"),
                                    QStringLiteral("Ada via a2@example.org"), QStringLiteral(" <x@example.org>")));
    EXPECT_EQ(entries[1].choice.address, QStringLiteral("Ada <a1@example.org>"));
    // An account's own entry carries no address; only alias entries name one to send from.
    EXPECT_EQ(entries[0].choice.address, std::nullopt);

    ComposeFromRow row({ada, nameless});
    QSignalSpy chosen(&row, &ComposeFromRow::chosen);
    row.setSelection(ada.id, QStringLiteral("Ada <a2@example.org>"));
    // Entries run Ada, a1, a2, nameless, so a2 is at index 2.
    EXPECT_EQ(row.picker()->currentIndex(), 2);
    row.setSelection(ada.id, QStringLiteral("Someone <else@example.org>"));
    // An address that matches no alias selects nothing and does not fall back to the account's own
    // entry.
    EXPECT_EQ(row.picker()->currentIndex(), -1);
    Q_EMIT row.picker()->activated(1);
    // The one signal comes from the activation; the two setSelection() calls above stay silent.
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toUuid(), ada.id);
    AliasStore::setAliases({}, ada.id);
}

} // namespace input_controls_test
