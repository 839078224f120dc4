#pragma once

// The message a reply or forward answers, shown under the compose editor: a bar that names it and
// hides or enlarges it, and the message itself with its reply line or forwarded-message header.
// Only shown: the quote that goes out is built from the same message when the store sends.

#include "core/model/MailModels.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tavix {

class MailStore;
class MessageBodyView;

enum class QuoteDisplay { collapsed, normal, expanded };

// The header and body of the quoted message, always the store's freshest copy.
class ComposeQuotedMessageView : public QWidget {
    Q_OBJECT
public:
    ComposeQuotedMessageView(MailStore &store, MailMessage message, ComposeKind kind, QWidget *parent = nullptr);

    void setMessage(MailMessage message, ComposeKind kind);
    // The store's copy of the message, or the one handed in when the store has none.
    MailMessage live() const;
    // The lines above the body: one for a reply, four or five for a forward, none for a new message.
    static QStringList quoteHeader(const MailMessage &message, ComposeKind kind);
    // Changes whenever the body arrives, its length changes or files are added, so that the body
    // view is built afresh rather than patched.
    static QString quoteBodyIdentity(const MailMessage &message);
    MessageBodyView *bodyView() const { return m_body; }

private:
    void refresh();

    MailStore &m_store;
    MailMessage m_message;
    ComposeKind m_kind;
    QVBoxLayout *m_column;
    QWidget *m_header = nullptr;
    MessageBodyView *m_body = nullptr;
    QString m_identity;
    QString m_headerKey;
};

class ComposeQuotedSection : public QWidget {
    Q_OBJECT
public:
    ComposeQuotedSection(MailStore &store, QWidget *parent = nullptr);

    void setMessage(const MailMessage &message, ComposeKind kind);
    QuoteDisplay display() const { return m_display; }
    void setDisplay(QuoteDisplay display);
    QAbstractButton *toggleButton() const { return m_toggle; }
    QAbstractButton *resizeButton() const { return m_resize; }
    QScrollArea *scrollArea() const { return m_scroll; }
    ComposeQuotedMessageView *messageView() const { return m_view; }
    static constexpr int normalHeight = 300;

Q_SIGNALS:
    void displayChanged(QuoteDisplay display);

private:
    void refreshBar();
    void applyPalette();

    MailStore &m_store;
    QuoteDisplay m_display = QuoteDisplay::normal;
    MailMessage m_message;
    ComposeKind m_kind = ComposeKind::reply;
    QAbstractButton *m_toggle;
    QLabel *m_chevron;
    QLabel *m_kindSymbol;
    QLabel *m_title;
    QLabel *m_detail;
    QAbstractButton *m_resize;
    QWidget *m_bar;
    QWidget *m_divider;
    QScrollArea *m_scroll;
    ComposeQuotedMessageView *m_view = nullptr;
};

} // namespace tavix
