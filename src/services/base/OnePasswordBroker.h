#pragma once

// The 1Password command-line tool as the settings window uses it: whether it is signed in, and
// which accounts it knows. Each command runs the tool once with its arguments as a list (no shell
// reads them), standard input closed, and a time limit; an argument holding a control character
// never reaches the tool. Main thread; the tool runs as a child process meanwhile.

#include <QCoroTask>
#include <QException>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace tavix {

// One account the tool knows; `label` is the address, or the URL when it has none.
struct OnePasswordAccount {
    QString id;
    QString email;
    QString url;
    QString label() const { return email.isEmpty() ? url : email; }
    friend bool operator==(const OnePasswordAccount &, const OnePasswordAccount &) = default;
};

// Every failure of a 1Password command, with the sentence the user sees.
class OnePasswordError : public QException {
public:
    enum class Case { cliMissing, timedOut, needsIntegration, message };
    OnePasswordError(Case errorCase, QString sentence);
    static OnePasswordError cliMissing();
    static OnePasswordError timedOut();

    Case errorCase() const { return m_case; }
    const QString &sentence() const { return m_sentence; }
    const char *what() const noexcept override { return m_what.constData(); }
    OnePasswordError *clone() const override { return new OnePasswordError(*this); }
    void raise() const override { throw *this; }

private:
    Case m_case;
    QString m_sentence;
    QByteArray m_what;
};

namespace OnePasswordBroker {

inline constexpr std::chrono::seconds commandLimit{90};

// "Signed in as " and the account's address, or "1Password is connected."; for the chosen
// account when one is stored.
QCoro::Task<QString> connectionStatus();
// The accounts of the tool's account list, in its order.
QCoro::Task<QList<OnePasswordAccount>> accounts();

// Account ids are the tool's upper-case letters and digits; anything else is refused rather
// than handed to the tool.
bool isAccountId(const QString &text);
// The accounts in the output of the account list (an array) or of whoami (one object); entries
// without an id are skipped.
QList<OnePasswordAccount> accountsFrom(const QByteArray &json);

// Tests only: the tool to run instead of the one found on the PATH (empty: none), and the limit.
void setToolForTests(std::optional<QString> path, std::chrono::milliseconds limit = commandLimit);

} // namespace OnePasswordBroker
} // namespace tavix
