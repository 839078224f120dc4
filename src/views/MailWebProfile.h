#pragma once

// The one web profile every mail body renders in: off the record (nothing is written to disk),
// documents served from our own URL scheme so that bodies of any size load whole, and a request
// filter that lets a document fetch images and media and nothing else.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>

class QWebEngineProfile;

namespace tavix {

namespace MailWebProfile {

inline constexpr char schemeName[] = "tavix-mail";
inline constexpr char hostName[] = "message";

// Must run before the application object is made, as the web engine reads schemes at start-up.
void registerScheme();

// The shared profile, made on first use on the main thread.
QWebEngineProfile &shared();

// Serves `html` under a new address until released; the address names no file.
QUrl publishDocument(const QString &html);
void releaseDocument(const QUrl &url);

} // namespace MailWebProfile

// Answers requests for published documents; anything else under the scheme is refused.
class MailDocumentSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override;

    QUrl publish(const QString &html);
    void release(const QUrl &url);

private:
    QHash<QString, QByteArray> m_documents;
    quint64 m_next = 0;
};

// Lets the main frame load only our documents, and a document load only images, media and
// fonts; frames, scripts, workers, style sheets and pings never leave.
class MailRequestFilter : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
};

} // namespace tavix
