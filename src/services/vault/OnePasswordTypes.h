#pragma once

// The records of the 1Password command-line tool as the client keeps them, and the one error of
// every 1Password feature. Secrets live in memory only: nothing here is written or logged.

#include <QByteArray>
#include <QException>
#include <QString>
#include <QStringList>

namespace tavix {

// One Login item of the tool's listing; `id()` (vault id, "/", item id) keys the broker's caches.
struct OnePasswordLogin {
    QString itemID;
    QString vaultID;
    QString title;
    QString username;
    QStringList urls;

    QString id() const { return vaultID + QLatin1Char('/') + itemID; }
    friend bool operator==(const OnePasswordLogin &, const OnePasswordLogin &) = default;
};

// One account the tool knows; `label` is the address, or the URL when it has none.
struct OnePasswordAccount {
    QString id;
    QString email;
    QString url;
    QString label() const { return email.isEmpty() ? url : email; }
    friend bool operator==(const OnePasswordAccount &, const OnePasswordAccount &) = default;
};

// The revealed fields of one login.
struct OnePasswordSecret {
    QString username;
    QString password;
    QString oneTimeCode;
    bool hasOTP = false;
    bool hasPasskey = false;
    friend bool operator==(const OnePasswordSecret &, const OnePasswordSecret &) = default;
};

// Every failure of a 1Password feature, with the sentence the user sees. A QException, so that it
// crosses from the worker threads to the awaiting caller unchanged.
class OnePasswordError : public QException {
public:
    enum class Case { cliMissing, timedOut, needsIntegration, message };
    OnePasswordError(Case errorCase, QString sentence);
    static OnePasswordError cliMissing();
    static OnePasswordError timedOut();
    static OnePasswordError message(QString sentence);
    static OnePasswordError needsIntegration();

    Case errorCase() const { return m_case; }
    const QString &sentence() const { return m_sentence; }
    const char *what() const noexcept override { return m_what.constData(); }
    OnePasswordError *clone() const override { return new OnePasswordError(*this); }
    void raise() const override { throw *this; }

    friend bool operator==(const OnePasswordError &a, const OnePasswordError &b)
    {
        return a.m_case == b.m_case && a.m_sentence == b.m_sentence;
    }

private:
    Case m_case;
    QString m_sentence;
    QByteArray m_what;
};

} // namespace tavix
