#pragma once

// Sign-in tests' stand-ins, installed for the life of one object: the fake authorization server
// as both providers' endpoints, a fake browser, an in-memory secrets store, fixed build client
// values and, on request, a fixed clock. Header-only: only programs that link the core use it.

#include "FakeOAuthServer.h"

#include "core/oauth/OAuthProviderSettings.h"
#include "platform/BrowserOpener.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QMap>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tavix::test {

// Runs a coroutine on this thread's event loop to its end and gives its value or throws its
// exception (QCoro::waitFor would wait forever on an exception). Fails loudly after `limit`.
template <typename T>
T runToEnd(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
        QEventLoop loop;
    };
    auto outcome = std::make_shared<Outcome>();
    auto runner = [](QCoro::Task<T> inner, std::shared_ptr<Outcome> into) -> QCoro::Task<> {
        try {
            into->value.emplace(co_await std::move(inner));
        } catch (...) {
            into->error = std::current_exception();
        }
        into->done = true;
        into->loop.quit();
    };
    auto running = runner(std::move(task), outcome);
    if (!outcome->done) {
        QTimer::singleShot(limit, &outcome->loop, &QEventLoop::quit);
        outcome->loop.exec();
    }
    if (!outcome->done)
        throw std::runtime_error("the coroutine did not finish in time");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return std::move(*outcome->value);
}

// Lets this thread's events run until the condition holds; false when `limit` passed first.
inline bool spinUntil(const std::function<bool()> &condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    return QTest::qWaitFor(condition, int(limit.count()));
}

class OAuthTestEnvironment {
public:
    struct Shared {
        QMap<QString, QString> secrets;
        std::optional<Date> now;
        bool browserOpens = true;
        bool navigate = true;
        // Allows the next sign-in's random draw to fail.
        bool randomFails = false;
    };

    explicit OAuthTestEnvironment(quint16 port = 0, OAuthBuildSettings build = defaultBuild())
        : server(port), m_shared(std::make_shared<Shared>())
    {
        OAuthTestOverrides overrides;
        overrides.googleEndpoints = OAuthEndpoints{server.authorizeUrl(), server.tokenUrl()};
        overrides.microsoftEndpoints = OAuthEndpoints{server.authorizeUrl(), server.tokenUrl()};
        overrides.buildSettings = std::move(build);
        overrides.readSecret = [shared = m_shared](const QString &name) -> std::optional<QString> {
            const auto found = shared->secrets.constFind(name);
            return found == shared->secrets.cend() ? std::nullopt : std::optional(*found);
        };
        overrides.saveSecret = [shared = m_shared](const QString &name, const QString &value) {
            shared->secrets.insert(name, value);
        };
        overrides.deleteSecret = [shared = m_shared](const QString &name) { shared->secrets.remove(name); };
        overrides.now = [shared = m_shared] { return shared->now.value_or(Date::now()); };
        overrides.randomBytes = [shared = m_shared](qsizetype count) -> std::optional<QByteArray> {
            if (shared->randomFails)
                return std::nullopt;
            QByteArray bytes(count, Qt::Uninitialized);
            for (char &byte : bytes)
                byte = char(QRandomGenerator::global()->bounded(256));
            return bytes;
        };
        overrides.tokenHosts = {QStringLiteral("127.0.0.1")};
        OAuthProviderSettings::setTestOverrides(std::move(overrides));
        BrowserOpener::install([this](const QUrl &url) {
            if (!m_shared->browserOpens)
                return false;
            return browser.open(url, m_shared->navigate);
        });
    }

    ~OAuthTestEnvironment()
    {
        BrowserOpener::install({});
        OAuthProviderSettings::clearTestOverrides();
    }

    OAuthTestEnvironment(const OAuthTestEnvironment &) = delete;
    OAuthTestEnvironment &operator=(const OAuthTestEnvironment &) = delete;

    static OAuthBuildSettings defaultBuild()
    {
        return OAuthBuildSettings{QStringLiteral("google-client.apps.example"), QString(),
                                  QStringLiteral("microsoft-client-id")};
    }

    Shared &shared() { return *m_shared; }

    FakeOAuthServer server;
    FakeBrowser browser;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace tavix::test
