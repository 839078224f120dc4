#include "views/reading/MailWebProfile.h"

#include "views/reading/WebEngineGLContext.h"

#include <algorithm>
#include <cstring>

#include <QBuffer>
#include <QCoreApplication>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace tavix {

namespace {

struct SharedProfile {
    QWebEngineProfile *profile = nullptr;
    MailDocumentSchemeHandler *handler = nullptr;
};

SharedProfile &sharedProfile()
{
    static SharedProfile instance;
    if (!instance.profile) {
        // The first profile starts the engine, which takes the windows' shared context as it starts.
        WebEngineGLContext::ensureCreated();
        // No storage name: the profile is off the record, cookies and caches live in memory only.
        instance.profile = new QWebEngineProfile(QCoreApplication::instance());
        instance.profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        instance.profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        instance.profile->setSpellCheckEnabled(false);
        instance.profile->setUrlRequestInterceptor(new MailRequestFilter(instance.profile));
        instance.handler = new MailDocumentSchemeHandler(instance.profile);
        instance.profile->installUrlSchemeHandler(MailWebProfile::schemeName, instance.handler);
    }
    return instance;
}

} // namespace

namespace MailWebProfile {

void registerScheme()
{
    QWebEngineUrlScheme scheme(schemeName);
    // Every document under one host, so each opening navigates within one site and the engine keeps
    // the render process it has instead of starting one per message. Documents cannot reach each
    // other all the same: their policy runs no script and connects nowhere, and the filter below
    // lets a document fetch nothing of this scheme.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QWebEngineProfile &shared()
{
    return *sharedProfile().profile;
}

QUrl publishDocument(const QString &html, Delivery delivery)
{
    return sharedProfile().handler->publish(html, delivery);
}

void releaseDocument(const QUrl &url)
{
    if (sharedProfile().handler)
        sharedProfile().handler->release(url);
}

void sendRest(const QUrl &url)
{
    if (sharedProfile().handler)
        sharedProfile().handler->sendRest(url);
}

} // namespace MailWebProfile

QUrl MailDocumentSchemeHandler::publish(const QString &html, MailWebProfile::Delivery delivery)
{
    const QString path = QStringLiteral("/document-%1").arg(++m_next);
    m_documents.insert(path, {html.toUtf8(), delivery});
    QUrl url;
    url.setScheme(QString::fromLatin1(MailWebProfile::schemeName));
    url.setHost(QString::fromLatin1(MailWebProfile::hostName));
    url.setPath(path);
    return url;
}

void MailDocumentSchemeHandler::release(const QUrl &url)
{
    m_documents.remove(url.path());
    m_held.remove(url.path());
}

void MailDocumentSchemeHandler::sendRest(const QUrl &url)
{
    if (url.host() != QLatin1String(MailWebProfile::hostName))
        return;
    if (const QPointer<StagedDocument> held = m_held.take(url.path()))
        held->releaseRest();
}

qsizetype MailDocumentSchemeHandler::firstPartLength(QByteArrayView html)
{
    const qsizetype size = html.size();
    const auto startsAt = [&](qsizetype at, const char *text) {
        const qsizetype length = qsizetype(qstrlen(text));
        return at + length <= size && qstrnicmp(html.data() + at, text, length) == 0;
    };
    // Past the first `text` at or after `from`, or nothing when it never comes.
    const auto past = [&](qsizetype from, const char *text) -> qsizetype {
        for (qsizetype at = html.indexOf(text[0], from); at >= 0; at = html.indexOf(text[0], at + 1)) {
            if (startsAt(at, text))
                return at + qsizetype(qstrlen(text));
        }
        return -1;
    };
    qsizetype counted = 0;
    qsizetype at = 0;
    while (at < size) {
        if (html[at] == '<' && startsAt(at, "<style")) {
            const qsizetype end = past(at, "</style");
            const qsizetype close = end < 0 ? -1 : html.indexOf('>', end);
            if (close < 0)
                return size;
            at = close + 1;
            continue;
        }
        if (html[at] == '<' && startsAt(at, "<!--")) {
            const qsizetype end = past(at + 4, "-->");
            if (end < 0)
                return size;
            at = end;
            continue;
        }
        ++at;
        if (++counted >= firstPartBudget) {
            const qsizetype close = html.indexOf('>', at - 1);
            return close < 0 ? size : close + 1;
        }
    }
    return size;
}

StagedDocument::StagedDocument(QByteArray bytes, qsizetype firstPart, QObject *parent)
    : QIODevice(parent)
    , m_bytes(std::move(bytes))
    , m_released(std::clamp<qsizetype>(firstPart, 0, m_bytes.size()))
{
    // Unbuffered: the engine's thread reads through QIODevice, whose own buffer is not guarded.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void StagedDocument::releaseRest()
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_released == m_bytes.size())
            return;
        m_released = m_bytes.size();
    }
    Q_EMIT readyRead();
}

bool StagedDocument::atEnd() const
{
    QMutexLocker lock(&m_mutex);
    return m_read >= m_bytes.size();
}

qint64 StagedDocument::bytesAvailable() const
{
    QMutexLocker lock(&m_mutex);
    return m_released - m_read;
}

qint64 StagedDocument::size() const
{
    return m_bytes.size();
}

qint64 StagedDocument::readData(char *data, qint64 maxSize)
{
    QMutexLocker lock(&m_mutex);
    // As a socket does: nothing to read yet is 0, the end of the document is -1. The engine waits
    // for more after 0 and ends the response only after -1.
    if (m_read >= m_bytes.size())
        return -1;
    const qint64 count = std::min<qint64>(maxSize, m_released - m_read);
    if (count > 0) {
        std::memcpy(data, m_bytes.constData() + m_read, size_t(count));
        m_read += count;
    }
    return count;
}

qint64 StagedDocument::writeData(const char *, qint64)
{
    return -1;
}

void MailDocumentSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    const QUrl &url = job->requestUrl();
    const auto found = url.host() == QLatin1String(MailWebProfile::hostName) ? m_documents.constFind(url.path())
                                                                             : m_documents.constEnd();
    if (found == m_documents.constEnd() || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    const QByteArray &bytes = found->bytes;
    const qsizetype firstPart =
        found->delivery == MailWebProfile::Delivery::whole ? bytes.size() : firstPartLength(bytes);
    if (firstPart >= bytes.size()) {
        auto *buffer = new QBuffer(job);
        buffer->setData(bytes);
        buffer->open(QIODevice::ReadOnly);
        job->reply(QByteArrayLiteral("text/html; charset=utf-8"), buffer);
        return;
    }
    auto *document = new StagedDocument(bytes, firstPart, job);
    m_held.insert(url.path(), document);
    QTimer::singleShot(restDelayMs, document, &StagedDocument::releaseRest);
    job->reply(QByteArrayLiteral("text/html; charset=utf-8"), document);
}

void MailRequestFilter::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    switch (info.resourceType()) {
    case QWebEngineUrlRequestInfo::ResourceTypeMainFrame:
        info.block(info.requestUrl().scheme() != QLatin1String(MailWebProfile::schemeName));
        return;
    case QWebEngineUrlRequestInfo::ResourceTypeImage:
    case QWebEngineUrlRequestInfo::ResourceTypeMedia:
    case QWebEngineUrlRequestInfo::ResourceTypeFontResource:
        // Never another mail's document, whatever a sender writes.
        info.block(info.requestUrl().scheme() == QLatin1String(MailWebProfile::schemeName));
        return;
    default:
        info.block(true);
        return;
    }
}

} // namespace tavix
