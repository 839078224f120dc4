#pragma once

#include <QWidget>

class QLabel;

namespace tavix {

class MailStore;

class ComposeAttachmentsStrip : public QWidget {
    Q_OBJECT
public:
    explicit ComposeAttachmentsStrip(MailStore &store, QWidget *parent = nullptr);

private:
    MailStore &m_store;
    QLabel *m_names;
};

} // namespace tavix
