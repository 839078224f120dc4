#pragma once

// A store with one IMAP account whose sign-in is missing, so journal entries queue but never
// reach a server; the shared test clock; the feature lists of the user defaults emptied; and a
// wall clock the test moves by hand. For the tests of actions that change mail over time.

#include "AppFolderFiles.h"
#include "FakeAccountSecrets.h"

#include "core/model/StoredMessageRef.h"
#include "core/store/AccountStore.h"
#include "core/store/MutationQueueStore.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "services/state/ToastCenter.h"
#include "services/store/MailStore.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <functional>
#include <utility>

namespace tavix::test {

inline const QUuid actionAccount = QUuid::fromString(QStringLiteral("3C4D5E6F-7A8B-4C9D-8E0F-1A2B3C4D5E6F"));

// Saturday 7 March 2026, 20:00 in New York, the evening before the clocks go forward at 02:00;
// and 08:00 EDT the next morning, eleven hours of elapsed time later.
inline const Date springForwardEve = Date::fromReferenceSeconds(794624400);
inline const Date springForwardMorning = Date::fromReferenceSeconds(794664000);

inline QString actionId(qint64 uid, MailFolder folder = MailFolder::inbox, const QUuid &account = actionAccount)
{
    return StoredMessageRef::makeId(account, folder, uid);
}

inline QList<std::pair<QString, MailMutationKind>> journalShape(const QList<MailMutation> &journal)
{
    QList<std::pair<QString, MailMutationKind>> shape;
    for (const MailMutation &mutation : journal)
        shape.append({mutation.messageId, mutation.kind});
    return shape;
}

class ActionStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        Clock::setShared(&clock);
        AccountStore::resetForTests(&secrets);
        for (const char *key : {"tavixmail.followups", "tavixmail.rules", "tavixmail.rulesProcessed",
                                "tavixmail.savedSearches", "tavixmail.vipSenders", "tavixmail.mutedThreads",
                                "tavixmail.autoFollowUpDays"})
            UserDefaults::standard().remove(QString::fromLatin1(key));
        removeStoreFile(storePath(QStringLiteral("pending-mutations.json")));
        (void)MutationQueueStore::load();
        ToastCenter::shared().dismiss();
        store.setUserCalendar(Calendar(QStringLiteral("en_US"), QStringLiteral("America/New_York")));
        store.setAccounts({MailAccount::make({.id = actionAccount, .email = QStringLiteral("me@example.com"),
                                              .displayName = QStringLiteral("Me")})});
    }
    void TearDown() override
    {
        ToastCenter::shared().dismiss();
        Clock::setShared(nullptr);
        AccountStore::resetForTests();
    }

    // An inbox message from Carol, unread, an hour old unless the tweak says otherwise.
    MailMessage mail(qint64 uid, MailFolder folder = MailFolder::inbox, const std::function<void(MailMessage &)> &tweak = {})
    {
        MailMessage m;
        m.id = actionId(uid, folder);
        m.accountId = actionAccount;
        m.folder = folder;
        m.unread = true;
        m.fromName = QStringLiteral("Carol Jones");
        m.fromEmail = QStringLiteral("carol@example.org");
        m.to = QStringLiteral("me@example.com");
        m.subject = QStringLiteral("Subject ") + QString::number(uid);
        m.date = now.addingSeconds(-3600);
        if (tweak)
            tweak(m);
        return m;
    }

    MailMessage current(const QString &id) const { return store.message(id).value_or(MailMessage{}); }

    QString toastText() const
    {
        const auto &toast = ToastCenter::shared().current();
        return toast ? toast->message : QString();
    }

    // Moves the test clock and the wall clock on together, and lets woken coroutines run.
    void advance(Clock::Duration by)
    {
        now = now.addingSeconds(std::chrono::duration<double>(by).count());
        clock.advance(by);
        QCoreApplication::processEvents();
    }

    TestClock clock;
    FakeAccountSecrets secrets;
    Date now = Date::fromReferenceSeconds(800000000);
    MailStore store{nullptr, [this] { return now; }};
};

} // namespace tavix::test
