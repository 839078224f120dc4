#pragma once

#include <QWidget>

class QLineEdit;

namespace tavix {

class MailStore;

class ComposeRecipientField : public QWidget {
    Q_OBJECT
public:
    enum class Row { To, Cc, Bcc };
    ComposeRecipientField(MailStore &store, Row row, QWidget *parent = nullptr);
    QLineEdit *input() const;

private:
    QString text() const;
    MailStore &m_store;
    Row m_row;
    QLineEdit *m_input;
};

} // namespace tavix
