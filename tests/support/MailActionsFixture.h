#pragma once

// A store with one IMAP account whose sign-in is missing, so queued changes stay in the journal
// where the tests read them; the test clock keeps the flush timers asleep.

#include "services/actions/ActionEngine.h"
#include "services/store/MailStore.h"

#include "AppFolderFiles.h"
#include "FakeAccountSecrets.h"

#include "core/model/StoredMessageRef.h"
#include "core/store/AccountStore.h"
#include "core/store/MindfulStore.h"
#include "core/store/MutationQueueStore.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "services/state/ToastCenter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <functional>

namespace tavix::test {

inline const Date actionsNow = Date::fromReferenceSeconds(800000000);
inline const QUuid actionsAccount = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));

inline QString serverId(qint64 uid, MailFolder folder = MailFolder::inbox)
{
    return StoredMessageRef::makeId(actionsAccount, folder, uid);
}

// A cached message of the account; a Davivov id (not a server id) makes a Davivov copy.
inline MailMessage actionMail(const QString &id, const std::function<void(MailMessage &)> &adjust = {})
{
    MailMessage m;
    m.id = id;
    const auto ref = StoredMessageRef::fromMessageId(id);
    m.accountId = actionsAccount;
    m.folder = ref ? ref->folder : MailFolder::mindful;
    m.subject = QStringLiteral("Subject of ") + id;
    m.date = actionsNow;
    if (adjust)
        adjust(m);
    return m;
}

class MailActionsTest : public testing::Test {
protected:
    void SetUp() override
    {
        Clock::setShared(&clock);
        AccountStore::resetForTests(&secrets);
        forgetStoreFiles();
        store.setAccounts({MailAccount::make(
            {.id = actionsAccount, .email = QStringLiteral("ada@example.org"), .displayName = QStringLiteral("Ada")})});
        ToastCenter::shared().dismiss();
    }
    void TearDown() override
    {
        ToastCenter::shared().dismiss();
        Clock::setShared(nullptr);
        AccountStore::resetForTests();
        // An unreadable file a test left behind would have the stores refuse every write of the
        // program's later tests, whatever their fixture.
        forgetStoreFiles();
    }

    static void forgetStoreFiles()
    {
        for (const char *file : {"pending-mutations.json", "mindful.json", "messages.json"})
            removeStoreFile(storePath(QString::fromLatin1(file)));
        (void)MutationQueueStore::load();
        (void)MindfulStore::load();
    }

    QList<std::pair<QString, MailMutationKind>> journal() const
    {
        QList<std::pair<QString, MailMutationKind>> shape;
        for (const MailMutation &mutation : store.actionEngine().pendingMutations())
            shape.append({mutation.messageId, mutation.kind});
        return shape;
    }
    std::optional<QString> toastText() const
    {
        const auto &toast = ToastCenter::shared().current();
        return toast ? std::optional<QString>(toast->message) : std::nullopt;
    }
    bool toastOffersUndo() const
    {
        const auto &toast = ToastCenter::shared().current();
        return toast && toast->actionTitle == QStringLiteral("Undo");
    }
    MailFolder folderOf(const QString &id) const { return store.message(id)->folder; }

    TestClock clock;
    FakeAccountSecrets secrets;
    Date wallNow = actionsNow; // what the store reads as the wall clock
    MailStore store{nullptr, [this] { return wallNow; }};
};

} // namespace tavix::test
