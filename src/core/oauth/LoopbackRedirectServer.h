#pragma once

#include "core/oauth/OAuthProviderSettings.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include <chrono>
#include <optional>
#include <variant>

class QTcpSocket;

namespace tavix {

using RedirectQuery = QMap<QString, QString>;

// Receives the browser's redirect at the end of an OAuth sign-in: a one-shot HTTP listener on the
// loopback interface only (127.0.0.1, and ::1 on the same port when it can), which answers the
// first request that reaches it with a page sending the user back to the app and hands that
// request's query parameters to the waiting sign-in. Exactly one outcome is ever decided: that
// request, the time-out or the cancellation, whichever comes first. Main thread only.
class LoopbackRedirectServer final : public QObject {
    Q_OBJECT

public:
    // Reserves a free port. Throws GoogleOAuthError::listenerFailed; nothing stays open then.
    LoopbackRedirectServer();
    ~LoopbackRedirectServer() override;

    quint16 port() const { return m_port; }

    // Called once, after the browser was sent to the provider. Gives the query of the first request
    // (empty when it had none); throws GoogleOAuthError::authorizationFailed when nothing arrived
    // in time and GoogleOAuthError::userCancelled when stop() ended the wait. An outcome decided
    // before the call (a stop) is given at once.
    QCoro::Task<RedirectQuery> waitForRedirect(std::chrono::milliseconds timeout);
    // Decides the cancellation unless an outcome exists, then closes the listening sockets. Safe
    // to call any number of times.
    void stop();

    // The query parameters of an HTTP request's target: split at "&", each pair at its first "=",
    // values percent-decoded (kept raw when that fails; "+" stays "+"), a later key replacing an
    // earlier one. Any text that is not a request gives the empty map.
    static RedirectQuery parseQuery(const QString &request);
    // The whole HTTP answer: "Signed in" when the provider answered (a code or an error),
    // otherwise "Sign-in finished".
    static QByteArray response(bool success);

    static inline const QString timeoutSentence = QStringLiteral("Timed out waiting for sign-in. Please try again.");

Q_SIGNALS:
    // Emitted (queued) once the outcome is decided; the wait resumes on it.
    void decided();

private:
    using Outcome = std::variant<RedirectQuery, GoogleOAuthError>;

    void acceptOnce(QTcpServer &server);
    void startAccepting();
    void pauseAccepting();
    void finish(Outcome outcome);
    void closeSockets();
    static QCoro::Task<> serve(QPointer<LoopbackRedirectServer> self, QTcpSocket *socket);
    static QCoro::Task<> expireAfter(QPointer<LoopbackRedirectServer> self, std::chrono::milliseconds timeout);

    QTcpServer m_server4;
    QTcpServer m_server6;
    bool m_hasIPv6 = false;
    quint16 m_port = 0;
    bool m_serving = false;
    bool m_finished = false;
    bool m_closed = false;
    std::optional<Outcome> m_outcome;
};

} // namespace tavix
