#pragma once

// The compose window's bottom row: attach, the snippet, template and signature menus and the
// booking link on the leading side, the store's error text, then Send later and Send.

#include <QWidget>

class QAbstractButton;
class QLabel;
class QMenu;
class QPushButton;

namespace tavix {

class ComposeChipButton;
class ComposeView;
class MailStore;

class ComposeFooter : public QWidget {
    Q_OBJECT
public:
    ComposeFooter(MailStore &store, ComposeView &window, QWidget *parent = nullptr);

    // Follows the window's sending state, the draft and the store's error text.
    void refresh();
    QPushButton *sendButton() const { return m_send; }
    ComposeChipButton *sendLaterButton() const { return m_sendLater; }
    ComposeChipButton *snippetsButton() const { return m_snippets; }
    ComposeChipButton *templatesButton() const { return m_templates; }
    ComposeChipButton *signatureButton() const { return m_signature; }
    ComposeChipButton *bookingButton() const { return m_booking; }
    QLabel *errorLine() const { return m_error; }
    // The labels of the Send-later menu as they would be drawn now.
    QStringList sendLaterLabels() const;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fillSnippetsMenu();
    void fillTemplatesMenu();
    void fillSignatureMenu();
    void fillSendLaterMenu();
    void refreshError();
    void applyPalette();

    MailStore &m_store;
    ComposeView &m_window;
    ComposeChipButton *m_snippets;
    ComposeChipButton *m_templates;
    ComposeChipButton *m_signature;
    ComposeChipButton *m_booking;
    QWidget *m_errorBox;
    QLabel *m_errorSymbol;
    QLabel *m_error;
    ComposeChipButton *m_sendLater;
    QPushButton *m_send;
};

} // namespace tavix
