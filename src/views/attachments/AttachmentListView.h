#pragma once

// The attachments listed under an open message: a caption and one row per file with its size.

#include "core/model/MailModels.h"

#include <QList>
#include <QWidget>

class QLabel;

namespace tavix {

class AttachmentListView : public QWidget {
    Q_OBJECT
public:
    AttachmentListView(QString messageId, const QList<MailAttachment> &attachments, QWidget *parent = nullptr);
    const QString &messageId() const { return m_messageId; }
    // The "Attachments" caption over the rows, also over the row that waits for them.
    static QLabel *caption(QWidget *parent);

private:
    QString m_messageId;
};

} // namespace tavix
