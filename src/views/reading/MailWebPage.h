#pragma once

// The page of one mail web view: our document only, our scripts only (injected into a world of
// their own, so the document's policy can refuse every script), and every navigation refused.
// A link the user clicks comes out as `linkActivated`; the page's height reports as
// `heightReported`; the first frame that shows a loaded document's body as `documentPainted`.

#include <QObject>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>

class QWebChannel;

namespace tavix {

// What the page's scripts can reach through the web channel, and nothing more.
class MailPageBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // A link's href as a string, or an object whose "href" is one; anything else is dropped.
    Q_INVOKABLE void openLink(const QVariant &body);
    // A number; anything else is dropped.
    Q_INVOKABLE void reportHeight(const QVariant &body);
    // The address of the document whose body has been painted; anything else is dropped.
    Q_INVOKABLE void notePainted(const QVariant &body);

Q_SIGNALS:
    void linkRequested(const QUrl &url);
    void heightReported(double height);
    void painted(const QUrl &document);
};

class MailWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit MailWebPage(QObject *parent = nullptr);

    // Loads a published document; the only navigation the page ever accepts.
    void loadDocument(const QUrl &url);
    QUrl document() const { return m_document; }

Q_SIGNALS:
    void linkActivated(const QUrl &url);
    void heightReported(double height);
    void documentPainted();

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int lineNumber,
                                  const QString &sourceID) override;

private:
    QUrl m_document;
    MailPageBridge *m_bridge = nullptr;
    QWebChannel *m_channel = nullptr;
};

// Whether a user's click on `url` is handed to the link opener.
bool opensOnClick(const QUrl &url);

} // namespace tavix
