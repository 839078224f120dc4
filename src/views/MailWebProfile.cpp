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
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // An opaque origin: a document can reach no other document, not even another mail.
    scheme.setFlags(QWebEngineUrlScheme::NoAccessAllowed);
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
    const QString path = QStringLiteral("document-%1").arg(++m_next);
    m_documents.insert(path, html.toUtf8());
    QUrl url;
    url.setScheme(QString::fromLatin1(MailWebProfile::schemeName));
    url.setPath(path);
    return url;
}

void MailDocumentSchemeHandler::release(const QUrl &url)
{
    m_documents.remove(url.path());
}

void MailDocumentSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    const auto found = m_documents.constFind(job->requestUrl().path());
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
        return;
    default:
        info.block(true);
        return;
    }
}

} // namespace tavix
