#pragma once

// The card beside the focused column of the inbox cluster: a band naming the account and the
// message, with a Close button, over the reading panel for the message. It is handed the store's
// current copy of the message on every change and keeps none of its own.

#include "core/model/MailAccount.h"
#include "core/model/MailModels.h"

#include <QWidget>

#include <optional>

class QLabel;

namespace tavix {

class MailStore;
class MessageDetailPanel;
class TavixToolbarButton;

class ClusterFocusReader : public QWidget {
    Q_OBJECT
public:
    static constexpr double cornerRadius = 16;

    explicit ClusterFocusReader(MailStore &store, QWidget *parent = nullptr);

    // `account` is the message's account when it is among the shown ones.
    void setMessage(const MailMessage &message, const std::optional<MailAccount> &account);
    void refreshAttachments();
    // Builds the panel's parts again in the window's palette.
    void restyle();

    QLabel *captionLabel() const { return m_caption; }
    QLabel *titleLabel() const { return m_title; }
    TavixToolbarButton *closeButton() const { return m_close; }
    MessageDetailPanel *panel() const { return m_panel; }
    QColor dotColour() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void applyColours();

    MailStore &m_store;
    std::optional<MailAccount> m_account;
    QWidget *m_band = nullptr;
    QWidget *m_dot = nullptr;
    QLabel *m_caption = nullptr;
    QLabel *m_title = nullptr;
    TavixToolbarButton *m_close = nullptr;
    MessageDetailPanel *m_panel = nullptr;
};

} // namespace tavix
