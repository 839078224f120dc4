// Reply, Forward and New Message from the window's keys, one after another: a draft the store
// filled and nobody typed into is replaced without a trace, while typed work is kept.
#include "app/MainWindow.h"

#include "AppFolderFiles.h"
#include "KeptDrafts.h"

#include "core/store/KeptDraftStore.h"
#include "core/store/SettingsStore.h"
#include "services/store/MailStore.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QTest>

namespace main_window_compose_keys_test {

using namespace tavix;
using namespace tavix::test;

namespace {

// Sends Ctrl and the key to whatever has the focus, as real typing would, since an opened draft
// may have taken it; the window gets the key when nothing has the focus.
void press(QWidget &window, Qt::Key key)
{
    QWidget *focused = QApplication::focusWidget();
    QTest::keyClick(focused ? focused : &window, key, Qt::ControlModifier);
}

} // namespace

TEST(MainWindowComposeKeys, OnlyDraftsSomeoneTypedAreKeptWhenTheNextOpens)
{
    // Drafts kept by an earlier run would otherwise be counted by the checks below.
    removeStoreFile(storePath(QStringLiteral("unsaved-drafts.json")));
    MailStore store;
    store.enableDemoMode();
    MainWindow window(store);
    // Reply and Forward act on the selected message, so one has to be selected before the first
    // key.
    store.setSelectedMessageId(store.filteredMessages().first().id);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    press(window, Qt::Key_R);
    EXPECT_EQ(store.composeDraft().kind, ComposeKind::reply);
    press(window, Qt::Key_F);
    EXPECT_EQ(store.composeDraft().kind, ComposeKind::forward);
    press(window, Qt::Key_N);
    EXPECT_EQ(store.composeDraft().kind, ComposeKind::newMessage);
    press(window, Qt::Key_R);
    EXPECT_EQ(store.composeDraft().kind, ComposeKind::reply);
    // Three drafts were replaced by now, the reply, the forward and the new message, and none of
    // them was kept.
    EXPECT_THAT(takeKeptDrafts(), testing::IsEmpty());

    // Stands in for typing: the body now differs from what the store filled in, which is what
    // makes the draft worth keeping.
    ComposeDraft typed = store.composeDraft();
    typed.body.prepend(QStringLiteral("Thanks!"));
    store.setComposeDraft(typed);
    press(window, Qt::Key_N);
    EXPECT_EQ(store.composeDraft().kind, ComposeKind::newMessage);
    EXPECT_THAT(takeKeptDrafts(), testing::ElementsAre(typed.subject + u'|' + typed.body));
    // The opt-in is a saved setting, so it is switched off for whatever runs next.
    SettingsStore::saveDemoOptIn(false);
}

} // namespace main_window_compose_keys_test
