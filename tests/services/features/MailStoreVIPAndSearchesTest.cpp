// VIP senders and saved searches: lists of the user's that change no mail.
#include "ActionStore.h"

#include "core/store/VIPStore.h"
#include "services/features/FeatureEngine.h"

#include <gmock/gmock.h>

#include <QSignalSpy>

namespace mail_store_vip_and_searches_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

class MailStoreVIPAndSearches : public ActionStoreTest {
protected:
    void SetUp() override
    {
        ActionStoreTest::SetUp();
        store.setMessages({mail(1), mail(2)});
    }
};

} // namespace

TEST_F(MailStoreVIPAndSearches, TogglingAVIPNamesTheSenderAndIgnoresTheAddressCase)
{
    QSignalSpy menuBar(&store, &MailStore::menuBarRevisionChanged);
    store.featureEngine().toggleVIP(
        mail(1, MailFolder::inbox, [](MailMessage &m) { m.fromEmail = QStringLiteral("Carol@Example.org"); }));
    EXPECT_EQ(store.vipSenders(), QSet<QString>{QStringLiteral("carol@example.org")});
    EXPECT_EQ(toastText(), QStringLiteral("Carol Jones is now a VIP"));

    store.featureEngine().toggleVIP(mail(1, MailFolder::inbox, [](MailMessage &m) { m.fromName.clear(); }));
    EXPECT_THAT(store.vipSenders(), IsEmpty());
    EXPECT_EQ(toastText(), QStringLiteral("Removed carol@example.org from VIPs"));
    EXPECT_EQ(ToastCenter::shared().current()->systemImage, QStringLiteral("star.slash"));
    EXPECT_EQ(menuBar.size(), 2);
}

TEST_F(MailStoreVIPAndSearches, SavingASearchTrimsItAndRefusesBlankTextAndCaseOnlyDuplicates)
{
    store.setSearchQuery(QStringLiteral(" \n\t "));
    store.featureEngine().saveCurrentSearch();
    EXPECT_THAT(store.savedSearches(), IsEmpty());
    EXPECT_FALSE(ToastCenter::shared().current().has_value());

    store.setSearchQuery(QStringLiteral("  from:ada is:unread\n"));
    store.featureEngine().saveCurrentSearch();
    ASSERT_EQ(store.savedSearches().size(), 1);
    EXPECT_EQ(store.savedSearches().first().name, QStringLiteral("from:ada is:unread"));
    EXPECT_EQ(store.savedSearches().first().query, QStringLiteral("from:ada is:unread"));
    EXPECT_EQ(toastText(), QStringLiteral("Search saved"));
    EXPECT_EQ(SavedSearchStore::load(), store.savedSearches());

    store.setSearchQuery(QStringLiteral("FROM:Ada IS:UNREAD"));
    store.featureEngine().saveCurrentSearch();
    EXPECT_EQ(store.savedSearches().size(), 1);
    EXPECT_EQ(toastText(), QStringLiteral("That search is already saved"));

    // Removing the search in the field leaves the field as it is.
    store.featureEngine().removeSavedSearch(store.savedSearches().first().id);
    EXPECT_THAT(SavedSearchStore::load(), IsEmpty());
    EXPECT_EQ(store.searchQuery(), QStringLiteral("FROM:Ada IS:UNREAD"));
}

TEST_F(MailStoreVIPAndSearches, ApplyingASavedSearchLandsInTheInboxOfTheAccountInView)
{
    store.setSelectedAccountId(actionAccount);
    store.setSpecialView(TavixSpecialView::snoozed);
    store.setSelectedFolder(MailFolder::archive);
    store.setSelectedBucketSubId(QUuid::createUuid());
    store.setSelectedPersonEmail(QStringLiteral("carol@example.org"));
    store.setSelectedMessageId(actionId(1));
    store.setMultiSelectedIds({actionId(1), actionId(2)});

    store.featureEngine().applySavedSearch(
        SavedSearch{QUuid::createUuid(), QStringLiteral("budget"), QStringLiteral("budget")});
    EXPECT_FALSE(store.specialView().has_value());
    EXPECT_EQ(store.selectedFolder(), MailFolder::inbox);
    EXPECT_FALSE(store.selectedBucketSubId().has_value());
    EXPECT_FALSE(store.selectedPersonEmail().has_value());
    EXPECT_FALSE(store.selectedMessageId().has_value());
    EXPECT_THAT(store.multiSelectedIds(), IsEmpty());
    EXPECT_EQ(store.selectedAccountId(), actionAccount);
    EXPECT_EQ(store.searchQuery(), QStringLiteral("budget"));
}

} // namespace mail_store_vip_and_searches_test
