#include "views/list/MessageListModel.h"

#include "services/store/MailStore.h"
#include "views/list/MessageListTexts.h"


namespace tavix {

MessageListModel::MessageListModel(MailStore &store, QObject *parent) : QAbstractListModel(parent), m_store(store)
{
    // The store announces in the middle of its change hook; the list is read once the change is
    // whole, and several announcements of one turn cost one read.
    for (auto signal : {&MailStore::listGenerationChanged, &MailStore::messagesChanged, &MailStore::selectionChanged,
                        &MailStore::vipSendersChanged, &MailStore::featureDataChanged, &MailStore::statusChanged,
                        &MailStore::accountsChanged})
        connect(&m_store, signal, this, [this] { m_refreshLater.schedule(); });
    m_rows = m_store.filteredMessages();
    m_footer = MessageListTexts::showsFooter(m_store);
}

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : messageCount() + (m_footer ? 1 : 0);
}

const MailMessage *MessageListModel::message(int row) const
{
    if (row < 0 || row >= messageCount())
        return nullptr;
    if (m_rows.ownsMessages())
        return &m_rows[row];
    // A list the store dropped since is still safe to read until the reset arrives.
    const qsizetype position = m_rows.positions()[row];
    return position < m_store.messages().size() ? &m_store.messages()[position] : nullptr;
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    const MailMessage *m = message(index.row());
    if (!m)
        return {};
    switch (role) {
    case MessageIdRole:
        return m->id;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return emailTitle(*m);
    default:
        return {};
    }
}

Qt::ItemFlags MessageListModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void MessageListModel::refresh()
{
    m_refreshLater.ran();
    const MessageRows &rows = m_store.filteredMessages();
    const bool footer = MessageListTexts::showsFooter(m_store);
    if (rows.isSharedWith(m_rows) && footer == m_footer) {
        if (!m_rows.isEmpty())
            Q_EMIT dataChanged(index(0), index(messageCount() - 1));
        Q_EMIT rowsRepainted();
        return;
    }
    beginResetModel();
    m_rows = rows;
    m_footer = footer;
    endResetModel();
    Q_EMIT rowsReplaced();
}

} // namespace tavix
