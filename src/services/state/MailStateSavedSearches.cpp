/*
 * Saves the current search text, removes saved searches and runs one again. Both edits change a
 * copy, pass it to the setter and then save the member, so the store receives the list now in use.
 */
#include "services/state/MailState.h"

#include "core/base/TextSemantics.h"
#include "services/state/ToastCenter.h"

#include <algorithm>

namespace tavix {

void MailState::saveCurrentSearch()
{
    const QString query = text::trimmedWhitespaceAndNewlines(m_searchQuery);
    if (query.isEmpty())
        return;
    // Case is ignored and the text is already trimmed: with "Invoice" saved, typing " invoice "
    // counts as a duplicate.
    const bool saved = std::any_of(m_savedSearches.cbegin(), m_savedSearches.cend(), [&](const SavedSearch &search) {
        return text::caseInsensitiveEqual(search.query, query);
    });
    if (saved) {
        ToastCenter::shared().show(QStringLiteral("That search is already saved"), QStringLiteral("bookmark"));
        return;
    }
    QList<SavedSearch> searches = m_savedSearches;
    // The query fills both text fields, and the fresh id is what removeSavedSearch matches on.
    searches.append(SavedSearch{QUuid::createUuid(), query, query});
    setSavedSearches(std::move(searches));
    SavedSearchStore::save(m_savedSearches);
    ToastCenter::shared().show(QStringLiteral("Search saved"), QStringLiteral("bookmark.fill"));
}

void MailState::removeSavedSearch(const QUuid &searchId)
{
    QList<SavedSearch> searches = m_savedSearches;
    searches.removeIf([&](const SavedSearch &search) { return search.id == searchId; });
    setSavedSearches(std::move(searches));
    SavedSearchStore::save(m_savedSearches);
}

void MailState::applySavedSearch(const SavedSearch &search)
{
    // The account in view stays: the search runs over its inbox, or over every inbox.
    setSpecialView(std::nullopt);
    // Bucket, person and message selections are cleared too, so no narrower choice survives into
    // the search.
    setSelectedFolder(MailFolder::inbox);
    setSelectedBucketSubId(std::nullopt);
    setSelectedPersonEmail(std::nullopt);
    setSelectedMessageId(std::nullopt);
    setMultiSelectedIds({});
    setSearchQuery(search.query);
}

} // namespace tavix
