#include "views/MailWebProfile.h"

#include <QBuffer>
#include <QCoreApplication>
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

QUrl publishDocument(const QString &html)
{
    return sharedProfile().handler->publish(html);
}

void releaseDocument(const QUrl &url)
{
    if (sharedProfile().handler)
        sharedProfile().handler->release(url);
}

} // namespace MailWebProfile

QUrl MailDocumentSchemeHandler::publish(const QString &html)
{
    const QString path = QStringLiteral("/document-%1").arg(++m_next);
    m_documents.insert(path, html.toUtf8());
    QUrl url;
    url.setScheme(QString::fromLatin1(MailWebProfile::schemeName));
    url.setHost(QString::fromLatin1(MailWebProfile::hostName));
    url.setPath(path);
    return url;
}

void MailDocumentSchemeHandler::release(const QUrl &url)
{
    m_documents.remove(url.path());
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
    auto *buffer = new QBuffer(job);
    buffer->setData(found.value());
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArrayLiteral("text/html; charset=utf-8"), buffer);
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
