#pragma once

// One message's body: a document in the mail web view, plain text, a placeholder or a notice.

#include "core/model/MailMessage.h"
#include <QWidget>
#include <QPointer>
#include <QTimer>
#include <optional>
class QLabel;
class QStackedLayout;
namespace tavix {
class MailStore;
class OpenMessageFind;
class MailHTMLView;
struct PreparedDocument;
class MessageBodyView : public QWidget {
    Q_OBJECT
public:
    explicit MessageBodyView(MailStore &store, QWidget *parent = nullptr);
    ~MessageBodyView() override;
    void setMessage(const MailMessage &message);
    void setFillHeight(bool fillHeight);
    void setCompact(bool compact);
    void setIncludeQuotedContent(bool include);
    void setFind(OpenMessageFind *find);
    // Makes the web view ahead and warms it and the body's preparation, before a message needs
    // them.
    void warmUp();

    enum class Shown { nothing, document, placeholder, blank, plainText, notice };
    Shown shown() const { return m_shown; }
    // The web view host, once a document has been shown or the view was warmed up.
    MailHTMLView *htmlView() const { return m_htmlView; }
    QLabel *plainTextLabel() const { return m_plain; }
    QLabel *noticeLabel() const { return m_notice; }
    // The key of the document on screen, and the key the current message state asks for.
    QString renderKey() const { return m_renderKey; }
    QString currentKey() const { return m_currentKey; }
    // How many documents this view prepared itself (cache hits do not count).
    int preparations() const { return m_preparations; }
    // Whether the download this view asked for, of the body and attachments, has ended.
    bool loadAttemptFinished() const { return m_loadAttemptFinished; }
    // Whether a document is on its way to the screen: being prepared, or handed to the web view
    // and not yet drawn there.
    bool awaitsFirstFrame() const;

Q_SIGNALS:
    // The download this view asked for has ended, whatever it brought.
    void loadAttemptEnded();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void startPreparation(const QString &key, const MailMessage &live, bool isDark);
    void applyPrepared(const std::optional<PreparedDocument> &document, const QString &key,
                       const MailMessage &live);
    void display(Shown state, const MailMessage &live, bool isDark);
    void makeHTMLView();
    void startFetch();
    MailMessage live() const;
    bool isDark() const;

    MailStore &m_store;
    MailMessage m_message;
    bool m_hasMessage = false;
    bool m_fillHeight = false;
    bool m_compact = false;
    bool m_includeQuotedContent = true;
    QPointer<OpenMessageFind> m_find;

    bool m_loadWaitTimedOut = false;
    bool m_loadAttemptFinished = false;
    std::optional<QString> m_renderHTML;
    bool m_renderHadRemote = false;
    bool m_renderIsStyled = false;
    QString m_renderKey;
    bool m_showPrepHold = false;
    QString m_currentKey;
    QString m_preparingKey;
    int m_preparationToken = 0;
    int m_fetchToken = 0;
    int m_preparations = 0;
    QTimer m_holdTimer;
    QTimer m_waitTimer;

    Shown m_shown = Shown::nothing;
    QStackedLayout *m_stack = nullptr;
    MailHTMLView *m_htmlView = nullptr;
    QWidget *m_placeholder = nullptr;
    QWidget *m_blank = nullptr;
    QLabel *m_plain = nullptr;
    QLabel *m_notice = nullptr;
    QWidget *m_corners = nullptr;
};
} // namespace tavix
