#pragma once

// The one error of the mail protocols: each case carries or makes a complete English sentence for
// the user, and whether the sync may try again after a pause belongs to the case.

#include "core/model/MailAccount.h"
#include "core/model/MailAuthModels.h"

#include <QByteArray>
#include <QException>
#include <QString>

#include <exception>
#include <optional>

namespace tavix {

class MailClientError : public QException {
public:
    enum class Case { networkUnavailable, authenticationFailed, protocolError, connectionFailed, missingStoredPassword };

    static MailClientError networkUnavailable(QString sentence);
    static MailClientError authenticationFailed(std::optional<MailProvider> provider,
                                                std::optional<MailAuthMethod> authMethod);
    static MailClientError protocolError(QString sentence);
    static MailClientError connectionFailed();
    static MailClientError missingStoredPassword();

    Case errorCase() const { return m_case; }
    // The payload of networkUnavailable and protocolError; empty for the other cases.
    const QString &sentence() const { return m_sentence; }
    // The payload of authenticationFailed.
    std::optional<MailProvider> provider() const { return m_provider; }
    std::optional<MailAuthMethod> authMethod() const { return m_authMethod; }

    // Always one of the fixed sentences, or the payload sentence.
    QString errorDescription() const;
    bool isRetryable() const;

    // The sign-in failure sentence: the method picks the column (oauth against everything else),
    // the provider the row (custom and none share one).
    static QString authenticationMessage(std::optional<MailProvider> provider, std::optional<MailAuthMethod> authMethod);

    // Any failure of a session as the user's sentence. `host` is the server the session talked to;
    // a MailClientError passes through unchanged.
    static MailClientError mapNetworkError(const std::exception &error, const QString &host);
    // The same for whatever a catch (...) caught.
    static MailClientError mapNetworkError(std::exception_ptr error, const QString &host);

    const char *what() const noexcept override { return m_what.constData(); }
    MailClientError *clone() const override { return new MailClientError(*this); }
    void raise() const override { throw *this; }

    friend bool operator==(const MailClientError &a, const MailClientError &b)
    {
        return a.m_case == b.m_case && a.m_sentence == b.m_sentence && a.m_provider == b.m_provider
            && a.m_authMethod == b.m_authMethod;
    }

private:
    MailClientError(Case errorCase, QString sentence, std::optional<MailProvider> provider = std::nullopt,
                    std::optional<MailAuthMethod> authMethod = std::nullopt);

    Case m_case;
    QString m_sentence;
    std::optional<MailProvider> m_provider;
    std::optional<MailAuthMethod> m_authMethod;
    QByteArray m_what;
};

} // namespace tavix
