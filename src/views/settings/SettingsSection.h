#pragma once

// The pieces every page of the settings window is built from: a titled section around a tinted,
// outlined card, and the row that stands for one mail account on the Accounts page.

#include "core/model/MailAccount.h"

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QWidget>

class QVBoxLayout;

namespace tavix {

// A title above a card; the section's controls go into `content()`, 12 points apart.
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    SettingsSection(const QString &title, QWidget *parent = nullptr);
    QString title() const;
    QVBoxLayout *content() const { return m_content; }
    QWidget *card() const { return m_card; }

private:
    QLabel *m_title;
    QWidget *m_card;
    QVBoxLayout *m_content;
};

// Wrapping plain text padded 10 points on a rounded fill, as the account forms explain themselves.
class RoundedNote : public QLabel {
    Q_OBJECT
public:
    RoundedNote(const QString &text, QColor fill, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;
};

// Name, address, sign-in chip and a chevron; the whole row, gaps included, takes the click.
class AccountRow : public QAbstractButton {
    Q_OBJECT
public:
    AccountRow(const MailAccount &account, QWidget *parent = nullptr);
    const QUuid &accountId() const { return m_accountId; }
    QString nameText() const;
    QString addressText() const;
    QString chipText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QUuid m_accountId;
    QLabel *m_name;
    QLabel *m_address;
    QLabel *m_chip;
};

} // namespace tavix
