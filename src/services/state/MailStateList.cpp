#include "services/state/MailState.h"

#include "services/mailviews/MessageFocus.h"
#include "services/mailviews/MessageIdentity.h"
#include "services/mailviews/MessageListViews.h"

#include <functional>

namespace tavix {

const MessageRows &MailState::filteredMessages()
{
    QString key = listFilterKey();
    if (m_filteredCacheKey != key)
        storeFilteredCache(computeFilteredMessages(), std::move(key));
    return m_filteredCache;
}

MessageRows MailState::computeFilteredMessages()
{
    const Date now = currentTime();
    MessageList::SearchStep search;
    if (!m_searchQuery.isEmpty() && !activeSearchPredicate().isEmpty()) {
        const MailSearchMatcher &matcher = activeSearchMatcher();
        search = [this, &matcher](const MailMessage &message) { return matchesSearch(matcher, message); };
    }

    MessageList::Rows rows;
    if (!m_specialView && !m_selectedBucketSubId) {
        rows = MessageList::folder(m_messages, m_selectedAccountId, m_selectedFolder, now, search);
    } else if (!m_specialView) {
        // A sub-bucket under Davivov gathers every account's copies, as Davivov itself does.
        const std::optional<QUuid> scope =
            m_selectedFolder == MailFolder::mindful ? std::nullopt : m_selectedAccountId;
        rows = MessageList::bucket(m_messages, scope, *m_selectedBucketSubId, now, search);
    } else {
        switch (*m_specialView) {
        case TavixSpecialView::snoozed:
            rows = MessageList::snoozed(m_messages, m_selectedAccountId, now, search);
            break;
        case TavixSpecialView::followUps:
            rows = MessageList::followUps(m_messages, m_selectedAccountId, m_followUps, search);
            break;
        case TavixSpecialView::allMail:
            rows = MessageList::allMail(m_messages, m_selectedAccountId, search);
            break;
        case TavixSpecialView::focused:
            rows = MessageList::focused(m_messages, m_selectedAccountId, now, m_vipSenders, search);
            break;
        }
    }
    return MessageRows(m_messages, std::move(rows));
}

QList<MailMessage> MailState::mailboxMessages(const QList<MailMessage> &from, const std::optional<QUuid> &accountId,
                                              MailFolder folder, Date now)
{
    return MessageList::rowsAt(from, MessageList::folder(from, accountId, folder, now));
}

int MailState::mailboxCopyRank(MailFolder folder)
{
    return MessageIdentity::copyRank(folder);
}

bool MailState::isVIP(const MailMessage &message) const
{
    return MessageFocus::isVIP(message, m_vipSenders);
}

qsizetype MailState::scopedDraftCount() const
{
    return MessageList::folderCount(m_messages, m_selectedAccountId, MailFolder::drafts, currentTime());
}

// --- Search ----------------------------------------------------------------------------------

QList<MailMessage> MailState::applySearch(const QList<MailMessage> &messages)
{
    if (m_searchQuery.isEmpty() || messages.isEmpty())
        return messages;
    if (activeSearchPredicate().isEmpty())
        return messages;
    const MailSearchMatcher &matcher = activeSearchMatcher();
    QList<MailMessage> matching;
    for (const MailMessage &message : messages) {
        if (matchesSearch(matcher, message))
            matching.append(message);
    }
    return matching;
}

bool MailState::messageMatchesSearch(const MailMessage &message)
{
    return matchesSearch(activeSearchMatcher(), message);
}

// The prepared document is the same test on text folded in advance; mail that arrived after the
// last corpus build is tested on its own fields.
bool MailState::matchesSearch(const MailSearchMatcher &matcher, const MailMessage &message) const
{
    if (const MailSearchDocument *document = searchDocument(message))
        return matcher.matches(message, *document);
    return matcher.matches(message);
}

// A list is tested in array order, and each document's text is an allocation of its own that
// the processor cannot guess: asking for the one a few places ahead hides most of the wait.
void MailState::prefetchSearchDocument(qsizetype position) const
{
    if (position >= m_searchCorpusByPosition.size())
        return;
    const char *text = static_cast<const char *>(m_searchCorpusByPosition.at(position).free.data());
    for (int line = 0; line < 8; ++line)
        __builtin_prefetch(text + line * 64);
}

const MailSearchDocument *MailState::searchDocument(const MailMessage &message) const
{
    if (!m_searchCorpusReady)
        return nullptr;
    // A message of the array still at the position it held when the corpus was built (the very
    // same id text) takes its document by position, without hashing its id.
    const MailMessage *first = m_messages.constData();
    const std::less_equal<const MailMessage *> notAfter;
    if (notAfter(first, &message) && std::less<const MailMessage *>()(&message, first + m_messages.size())) {
        const qsizetype position = &message - first;
        if (position < m_searchCorpusIds.size()
            && m_searchCorpusIds[position].constData() == message.id.constData()) {
            prefetchSearchDocument(position + 8);
            return &m_searchCorpusByPosition[position];
        }
    }
    if (const auto document = m_searchCorpus.constFind(message.id); document != m_searchCorpus.cend())
        return &*document;
    return nullptr;
}

} // namespace tavix
