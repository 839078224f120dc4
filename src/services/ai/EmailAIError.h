#pragma once

// Why an assistant request failed, as one complete sentence for the user. Text that came from a
// remote service is kept short and free of control characters before it becomes part of one.

#include "core/model/MailModels.h"

#include <QByteArray>
#include <QException>
#include <QString>
#include <QStringView>

#include <optional>

namespace tavix {

class EmailAIError : public QException {
public:
    enum class Case {
        missingAPIKey,                // no key, or an empty one, for the provider
        apiError,                     // the service answered with a failing status
        appleIntelligenceUnavailable, // the on-device model gave nothing and no cloud key is stored
        invalidResponse,              // an answer without the expected text
        transferFailed,               // no answer at all: refused, unreachable, TLS, dropped
        timedOut,                     // no answer within the request's time limit
        unreadableReply,              // a success status whose body is not JSON
        insecureEndpoint,             // the provider's address setting is not https (nor loopback)
    };

    static EmailAIError missingAPIKey(EmailAIProvider provider);
    // `message` is the service's own text; it is cleaned with remoteText().
    static EmailAIError apiError(QStringView message);
    static EmailAIError appleIntelligenceUnavailable();
    static EmailAIError invalidResponse();
    static EmailAIError transferFailed(QStringView reason);
    static EmailAIError timedOut();
    static EmailAIError unreadableReply(QStringView reason);
    static EmailAIError insecureEndpoint(EmailAIProvider provider);

    Case errorCase() const { return m_case; }
    // The provider of missingAPIKey and insecureEndpoint.
    std::optional<EmailAIProvider> provider() const { return m_provider; }
    // The cleaned remote text of apiError, transferFailed and unreadableReply; empty otherwise.
    const QString &detail() const { return m_detail; }

    // The user's sentence.
    QString description() const;

    // Text from elsewhere made fit to show: every control character dropped (tabs and line breaks
    // become spaces, so words stay apart), and so are the invisible marks that reorder text, then
    // cut to remoteTextLimit characters with an ellipsis.
    static QString remoteText(QStringView text);
    static constexpr qsizetype remoteTextLimit = 300;

    const char *what() const noexcept override { return m_what.constData(); }
    EmailAIError *clone() const override { return new EmailAIError(*this); }
    void raise() const override { throw *this; }

    friend bool operator==(const EmailAIError &a, const EmailAIError &b)
    {
        return a.m_case == b.m_case && a.m_provider == b.m_provider && a.m_detail == b.m_detail;
    }

private:
    EmailAIError(Case errorCase, std::optional<EmailAIProvider> provider, QString detail);

    Case m_case;
    std::optional<EmailAIProvider> m_provider;
    QString m_detail;
    QByteArray m_what;
};

} // namespace tavix
