// What the settings' signatures and snippets card writes reaches the compose window: a snippet
// added and then edited there expands in a new message, and the default signature starts the draft
// with its drawn image.
#include "app/MainWindow.h"

#include "KeptDrafts.h"
#include "KeptSettings.h"

#include "core/store/SettingsStore.h"
#include "platform/AppSupport.h"
#include "services/sending/SendEngine.h"
#include "services/store/MailStore.h"
#include "views/compose/ComposeChipButton.h"
#include "views/compose/ComposeFooter.h"
#include "views/compose/ComposeView.h"
#include "views/settings/AppSettingsSheet.h"
#include "views/settings/SignatureDrawSheet.h"
#include "views/settings/SignaturesSnippetsParts.h"
#include "views/settings/SignaturesSnippetsView.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace settings_signatures_compose_test {

using namespace tavix;
using namespace tavix::test;

namespace {

void click(QAbstractButton *button)
{
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->isVisible() && button->isEnabled(); }, 5000))
        << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

void typeInto(QWidget *field, const QString &text)
{
    QWidget *target = field;
    if (auto *editor = qobject_cast<QPlainTextEdit *>(field))
        target = editor->viewport();
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(4, 4));
    QTest::keyClick(field, Qt::Key_End, qobject_cast<QPlainTextEdit *>(field) ? Qt::ControlModifier : Qt::NoModifier);
    QTest::keyClicks(field, text);
}

// Opens the button's menu and picks the item titled `title` with the keys.
bool choose(QToolButton *button, const QString &title)
{
    bool found = false;
    QTimer::singleShot(0, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *action : menu->actions()) {
            if (action->isEnabled() && action->text() == title) {
                menu->setActiveAction(action);
                found = true;
                break;
            }
        }
        QTest::keyClick(menu, found ? Qt::Key_Return : Qt::Key_Escape);
    });
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    return QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }, 2000) && found;
}

} // namespace

TEST(SettingsSignaturesCompose, WhatTheCardWritesIsWhatANewMessageGets)
{
    const KeptSettings kept{appearanceSetting, layoutModeSetting, QStringLiteral("tavixmail.snippets"),
                            QStringLiteral("tavixmail.signaturesV2"), QStringLiteral("tavixmail.signatureDefaults")};
    MailStore store;
    store.enableDemoMode();
    MainWindow window(store);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    store.openAppSettings();
    AppSettingsSheet *sheet = window.settingsSheet();
    ASSERT_NE(sheet, nullptr);
    click(sheet->pageButton(SettingsPage::composing));
    auto *editor = sheet->findChild<SignaturesSnippetsView *>();
    ASSERT_NE(editor, nullptr);

    typeInto(editor->newSnippetTitleField(), QStringLiteral("Thanks"));
    typeInto(editor->newSnippetBodyField(), QStringLiteral("Thanks, {{myName}}"));
    click(editor->addSnippetButton());
    auto *card = sheet->findChild<signatures_snippets_parts::SnippetCard *>();
    ASSERT_NE(card, nullptr);
    typeInto(card->bodyEditor(), QStringLiteral(" on {{day}}"));

    // A signature with a drawing for the first demo account, the one a new message starts from.
    click(editor->addSignatureButton());
    QCoreApplication::processEvents();
    auto *signature = sheet->findChild<signatures_snippets_parts::SignatureCard *>();
    ASSERT_NE(signature, nullptr);
    typeInto(signature->bodyEditor(), QStringLiteral("Ada"));
    click(signature->drawButton());
    SignatureDrawSheet *draw = editor->drawSheet();
    ASSERT_NE(draw, nullptr);
    QTest::mousePress(draw->canvas(), Qt::LeftButton, {}, QPoint(40, 100));
    QTest::mouseMove(draw->canvas(), QPoint(200, 120));
    QTest::mouseRelease(draw->canvas(), Qt::LeftButton, {}, QPoint(200, 120));
    click(draw->saveButton());
    click(sheet->findChild<QAbstractButton *>(QStringLiteral("doneButton")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.settingsSheet(); }, 2000));

    store.sendEngine().openCompose();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.composeWindow() != nullptr; }, 2000));
    ComposeView *compose = window.composeWindow();
    EXPECT_EQ(store.composeDraft().body, QStringLiteral("\n\nAda"));
    ASSERT_TRUE(store.composeDraft().signatureImageData.has_value());
    EXPECT_EQ(store.composeDraft().signatureImageData, SignatureStore::drawing(store.composeDraft().accountId));
    ASSERT_TRUE(choose(compose->footer()->snippetsButton(), QStringLiteral("Thanks")));
    const QString body = store.composeDraft().body;
    EXPECT_FALSE(body.contains(QStringLiteral("{{"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("Thanks, ") + store.displayAccounts().first().displayName + QStringLiteral(" on ")))
        << body.toStdString();

    compose->close();
    takeKeptDrafts();
    SettingsStore::saveDemoOptIn(false);
    QDir(AppSupport::filePath(QStringLiteral("signatures"))).removeRecursively();
}

} // namespace settings_signatures_compose_test
