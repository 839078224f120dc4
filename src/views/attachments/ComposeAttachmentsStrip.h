#pragma once

// The attachments of the draft being written, as a row of chips under the editor: each shows a kind
// icon, the name and size, a preview button for files a viewer can show, and a remove button.

#include "core/model/MailModels.h"

#include <QList>
#include <QWidget>

class QHBoxLayout;
class QScrollArea;

namespace tavix {

class MailStore;

class ComposeAttachmentsStrip : public QWidget {
    Q_OBJECT
public:
    explicit ComposeAttachmentsStrip(MailStore &store, QWidget *parent = nullptr);

    // The chips in draft order, for the window's layout and for tests.
    QList<QWidget *> chips() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // What a chip shows; the strip rebuilds only when this changes, not on every keystroke of the
    // draft's body.
    struct Shown {
        QUuid id;
        QString filename;
        QString mimeType;
        qint64 size = 0;
        friend bool operator==(const Shown &, const Shown &) = default;
    };

    void reload();
    void remove(const QUuid &id);

    MailStore &m_store;
    QScrollArea *m_scroll;
    QWidget *m_row;
    QHBoxLayout *m_chips;
    QList<Shown> m_shown;
};

} // namespace tavix
