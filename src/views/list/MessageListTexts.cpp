/*
 * Derives the pane's texts, its list identity and its footer switch from the store's current
 * state, keeping nothing between calls. The order of the tests carries the meaning, since several
 * states can hold at once, such as a search in a bucket after a failed sync. MessageListView
 * compares the results with those it showed last to decide whether to scroll to the top or rebuild
 * the empty state.
 */
#include "views/list/MessageListTexts.h"

#include "core/base/RawValueEnum.h"
#include "core/base/StoredJson.h"
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"

namespace tavix {

// Any special view other than Focused leaves the scope, even while the selected folder is still
// the inbox.
bool MessageListTexts::isInboxScope(const MailStore &store)
{
    const auto special = store.specialView();
    return special == TavixSpecialView::focused || (!special && store.selectedFolder() == MailFolder::inbox);
}

QString MessageListTexts::listSubtitle(MailStore &store)
{
    const qsizetype count = store.filteredMessages().size();
    QString text = QString::number(count) + (count == 1 ? QStringLiteral(" message") : QStringLiteral(" messages"));
    switch (store.selectedFolder()) {
    case MailFolder::trash:
        text += QStringLiteral(" \u00B7 ") + shortDescription(store.trashRetention());
        break;
    case MailFolder::drafts: {
        const auto accountId = store.selectedAccountId();
        if (!accountId) {
            text += QStringLiteral(" \u00B7 All accounts");
            break;
        }
        // An account id that is not among the displayed accounts adds nothing, and the count
        // stands alone.
        for (const MailAccount &account : store.displayAccounts())
            if (account.id == *accountId) {
                text += QStringLiteral(" \u00B7 ") + account.displayName;
                break;
            }
        break;
    }
    default:
        break;
    }
    return text;
}

MessageListTexts::EmptyState MessageListTexts::emptyState(MailStore &store)
{
    // Tested before everything else, so neither a search nor an error replaces this text.
    if (store.selectedFolder() == MailFolder::mindful)
        return {QStringLiteral("leaf.fill"), QStringLiteral("Davivov is empty"),
                QStringLiteral("Drag an email from your inbox onto Davivov to save a copy here.")};

    // The symbol is chosen apart from the words: a search without results after an error shows the
    // triangle beside "No matches", while a bucket keeps its own symbol even with an error.
    const QString symbol = store.isBucketView()        ? QStringLiteral("tray.2.fill")
        : store.errorMessage().has_value() ? QStringLiteral("exclamationmark.triangle.fill")
                                           : QStringLiteral("tray.fill");
    if (!store.searchQuery().isEmpty())
        return {symbol, QStringLiteral("No matches"),
                QStringLiteral("Try a different search term, or wait for server search to finish.")};
    if (store.isBucketView())
        return {symbol, QStringLiteral("Bucket is empty"),
                QStringLiteral("Drag an email here or use Move to Bucket from the message list.")};
    if (const auto &error = store.errorMessage())
        return {symbol, QStringLiteral("Could not load mail"), *error};
    if (!store.specialView() && store.selectedFolder() == MailFolder::inbox)
        return {symbol, QStringLiteral("Inbox zero"), QStringLiteral("You're all caught up. Enjoy the calm.")};
    const QString title = store.listHeaderTitle();
    return {symbol, title, QStringLiteral("Nothing in ") + title + QStringLiteral(" right now.")};
}

// Joins folder, account, special view and bucket, so an inbox over all accounts gives the folder's
// value followed by "|all|none|-". The search text is left out, so a changed search counts as the
// same list and keeps its scroll position.
QString MessageListTexts::mailboxListIdentity(const MailStore &store)
{
    const auto account = store.selectedAccountId();
    const auto bucket = store.selectedBucketSubId();
    const auto special = store.specialView();
    return QStringList{
        rawValue(store.selectedFolder()),
        account ? json::uuidString(*account) : QStringLiteral("all"),
        special ? QString::number(int(*special)) : QStringLiteral("none"),
        bucket ? json::uuidString(*bucket) : QStringLiteral("-"),
    }
        .join(u'|');
}

// isLoadingMore() keeps the footer in place during a load even if canLoadMore() is false
// meanwhile.
bool MessageListTexts::showsFooter(const MailStore &store)
{
    const MailFolder folder = store.selectedFolder();
    return !store.usingDemoAccounts() && (store.syncEngine().canLoadMore() || store.isLoadingMore()) && store.searchQuery().isEmpty()
        && folder != MailFolder::mindful && folder != MailFolder::people;
}

} // namespace tavix
