/*
 * Saves the current search query, removes saved ones and applies them again. Saving and removing
 * replace the state's list and then write it to the store, while applying one only resets what is
 * in view and puts its query back.
 */
#include "services/features/FeatureEngine.h"

#include "core/base/TextSemantics.h"
#include "core/store/SavedSearchStore.h"
#include "services/state/ToastCenter.h"

#include <algorithm>

namespace tavix {

void FeatureEngine::saveCurrentSearch()
{
    const QString query = text::trimmedWhitespaceAndNewlines(m_state.searchQuery());
    if (query.isEmpty())
        return;
    const QList<SavedSearch> &existing = m_state.savedSearches();
    // Compared after trimming and without regard to case, so " Invoice " is refused when "invoice"
    // is already saved.
    const bool saved = std::any_of(existing.cbegin(), existing.cend(), [&](const SavedSearch &search) {
        return text::caseInsensitiveEqual(search.query, query);
    });
    if (saved) {
        ToastCenter::shared().show(QStringLiteral("That search is already saved"), QStringLiteral("bookmark"));
        return;
    }
    QList<SavedSearch> searches = existing;
    // The trimmed query fills both text fields, as the user is not asked for a separate one.
    searches.append(SavedSearch{QUuid::createUuid(), query, query});
    m_state.setSavedSearches(std::move(searches));
    m_state.loadSavedListsBeforeSaving();
    SavedSearchStore::save(m_state.savedSearches());
    ToastCenter::shared().show(QStringLiteral("Search saved"), QStringLiteral("bookmark.fill"));
}

void FeatureEngine::removeSavedSearch(const QUuid &searchId)
{
    QList<SavedSearch> searches = m_state.savedSearches();
    searches.removeIf([&](const SavedSearch &search) { return search.id == searchId; });
    m_state.setSavedSearches(std::move(searches));
    m_state.loadSavedListsBeforeSaving();
    SavedSearchStore::save(m_state.savedSearches());
}

void FeatureEngine::applySavedSearch(const SavedSearch &search)
{
    // The account in view stays: the search runs over its inbox, or over every inbox.
    m_state.setSpecialView(std::nullopt);
    m_state.setSelectedFolder(MailFolder::inbox);
    m_state.setSelectedBucketSubId(std::nullopt);
    m_state.setSelectedPersonEmail(std::nullopt);
    m_state.setSelectedMessageId(std::nullopt);
    m_state.setMultiSelectedIds({});
    // Set last, so the folder and the other filters are already reset when the query changes.
    m_state.setSearchQuery(search.query);
}

} // namespace tavix
