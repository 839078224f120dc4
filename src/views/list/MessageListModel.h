#pragma once

// The rows of the message list: the store's filteredMessages() as a list model, read through the
// store's own rows (positions into its array), never copied. When the store's list moves, the
// model is reset at the end of that turn, once the store's change is complete; a change that
// keeps the list (a star, a read flag, a selection) only repaints. After the last message an
// extra row holds the footer that loads older mail, while the pane shows it.

#include "core/model/MailModels.h"
#include "services/mailviews/MessageRows.h"
#include "views/list/EndOfTurn.h"

#include <QAbstractListModel>
#include <QString>

namespace tavix {

class MailStore;

class MessageListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { MessageIdRole = Qt::UserRole + 1 };

    explicit MessageListModel(MailStore &store, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The message of a row; null for the footer and for a row the store has since dropped.
    const MailMessage *message(int row) const;
    int messageCount() const { return int(m_rows.size()); }
    bool isFooterRow(int row) const { return m_footer && row == messageCount(); }
    bool footerShown() const { return m_footer; }
    // Reads the store again now instead of at the end of the turn.
    void refresh();

Q_SIGNALS:
    // The rows were replaced by another list (not merely repainted).
    void rowsReplaced();
    // Only what rows show changed.
    void rowsRepainted();

private:

    MailStore &m_store;
    MessageRows m_rows;
    bool m_footer = false;
    EndOfTurn m_refreshLater{this, [this] { refresh(); }};
};

} // namespace tavix
