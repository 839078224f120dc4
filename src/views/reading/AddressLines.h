#pragma once

// The addresses in a message's header: the sender's address, the To and Cc lines and the button
// that copies every address of the message. Each copy is confirmed by a toast.

#include "views/kit/InstantButton.h"

#include <QColor>
#include <QLabel>
#include <QUuid>

#include <optional>
#include <utility>

class QMenu;

namespace tavix {

class MailStore;

// One address, selectable, underlined in the accent colour while the pointer is over it.
class EmailAddressText : public QLabel {
    Q_OBJECT
public:
    EmailAddressText(MailStore &store, QString email, QString name, std::optional<QUuid> accountId, const QFont &font,
                     std::optional<QColor> baseColor = std::nullopt, QWidget *parent = nullptr);
    bool hovering() const { return m_hovering; }
    // "New Message" and "Copy Email Address"; the caller owns the menu.
    QMenu *makeContextMenu(QWidget *parent);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void restyle();

    MailStore &m_store;
    QString m_email;
    QString m_name;
    std::optional<QUuid> m_accountId;
    std::optional<QColor> m_baseColor;
    bool m_hovering = false;
};

// A labelled header line such as "To …", selectable, whose menu copies its addresses.
class RecipientAddressLine : public QLabel {
    Q_OBJECT
public:
    RecipientAddressLine(const QString &label, QString raw, const QFont &font, QWidget *parent = nullptr);
    // One item copying the line's addresses, or its raw text when it holds none.
    QMenu *makeContextMenu(QWidget *parent);

    // The label's own answer, remembered per width: a selectable label lays its text out twice
    // for every question, and a conversation's layout asks each line again and again.
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent *event) override;

private:
    QString m_raw;
    // Widths asked lately, the most recent first, with the heights they took, for this text.
    mutable QList<std::pair<int, int>> m_heights;
    mutable QString m_heightsText;
};

// A small icon button that copies the distinct addresses of From, To and Cc; hidden when the
// three hold none.
class CopyMessageAddressesButton : public InstantButton {
    Q_OBJECT
public:
    CopyMessageAddressesButton(QString from, QString to, QString cc, QWidget *parent = nullptr);
    QString payload() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_from;
    QString m_to;
    QString m_cc;
};

} // namespace tavix
