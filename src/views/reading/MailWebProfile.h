#pragma once

// The one web profile every mail body renders in: off the record (nothing is written to disk),
// documents served from our own URL scheme so that bodies of any size load whole, and a request
// filter that lets a document fetch images and media and nothing else.

#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QMutex>
#include <QPointer>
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

// How a published document reaches its page: its first screenful at once and the rest when the
// page reports its first paint (see MailDocumentSchemeHandler), or all at once for a page that
// reports none.
enum class Delivery { firstScreenFirst, whole };

// Serves `html` under a new address until released; the address names no file.
QUrl publishDocument(const QString &html, Delivery delivery = Delivery::firstScreenFirst);
void releaseDocument(const QUrl &url);

// The page at `url` has painted: whatever of its document is still held back is sent now.
void sendRest(const QUrl &url);

} // namespace MailWebProfile

// A document that hands its reader the first part at once and the rest once released. The engine
// reads it on a thread of its own, so what has been released is guarded.
class StagedDocument : public QIODevice {
    Q_OBJECT
public:
    StagedDocument(QByteArray bytes, qsizetype firstPart, QObject *parent = nullptr);

    void releaseRest();

    bool isSequential() const override { return true; }
    bool atEnd() const override;
    qint64 bytesAvailable() const override;
    // The whole document's length, not what can be read now: the engine takes it as the length of
    // the response.
    qint64 size() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    mutable QMutex m_mutex;
    const QByteArray m_bytes;
    qsizetype m_released = 0;
    qsizetype m_read = 0;
};

// Answers requests for published documents; anything else under the scheme is refused.
//
// A long document is sent in two parts. Given all of it at once, the engine parses all of it
// before it paints anything; given the first screenful, it paints that while the rest is on its
// way. The rest follows when the page reports its first paint, or after `restDelayMs` if the first
// part has nothing the engine would paint.
class MailDocumentSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    // Bytes of the first part, not counting style sheets and comments, which paint nothing.
    static constexpr qsizetype firstPartBudget = 16 * 1024;
    static constexpr int restDelayMs = 200;

    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override;

    QUrl publish(const QString &html, MailWebProfile::Delivery delivery = MailWebProfile::Delivery::firstScreenFirst);
    void release(const QUrl &url);
    void sendRest(const QUrl &url);

    // Where the first part of `html` ends: after the tag that closes at or past the budget, or the
    // whole document when it is no longer than that.
    static qsizetype firstPartLength(QByteArrayView html);

private:
    struct Published {
        QByteArray bytes;
        MailWebProfile::Delivery delivery;
    };
    QHash<QString, Published> m_documents;
    QHash<QString, QPointer<StagedDocument>> m_held;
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
