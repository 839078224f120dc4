#include "services/base/OnePasswordBroker.h"

#include "services/base/FeatureSettings.h"

#include <QCoroProcess>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <memory>
#include <optional>

namespace tavix {

OnePasswordError::OnePasswordError(Case errorCase, QString sentence)
    : m_case(errorCase), m_sentence(std::move(sentence)), m_what(m_sentence.toUtf8())
{
}

OnePasswordError OnePasswordError::cliMissing()
{
    return {Case::cliMissing, QStringLiteral("1Password's sign-in helper isn't installed yet.")};
}

OnePasswordError OnePasswordError::timedOut()
{
    return {Case::timedOut, QStringLiteral("1Password took too long. Unlock the 1Password app and try again.")};
}

namespace OnePasswordBroker {

namespace {

struct ToolOverride {
    std::optional<QString> path;
    std::chrono::milliseconds limit = commandLimit;
};
std::optional<ToolOverride> &toolOverride()
{
    static std::optional<ToolOverride> chosen;
    return chosen;
}

std::optional<QString> locateTool()
{
    if (const auto &chosen = toolOverride())
        return chosen->path;
    const QString found = QStandardPaths::findExecutable(QStringLiteral("op"));
    return found.isEmpty() ? std::nullopt : std::optional(found);
}

std::chrono::milliseconds limit()
{
    return toolOverride() ? toolOverride()->limit : std::chrono::milliseconds(commandLimit);
}

bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
            || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return true;
    }
    return false;
}

struct Result {
    int status = -1;
    QByteArray output;
    QString error;
};

QCoro::Task<Result> run(QStringList arguments)
{
    const std::optional<QString> tool = locateTool();
    if (!tool)
        throw OnePasswordError::cliMissing();
    for (const QString &argument : std::as_const(arguments)) {
        if (hasControlCharacter(argument))
            throw OnePasswordError(OnePasswordError::Case::message,
                                   QStringLiteral("1Password could not complete that request."));
    }
    auto process = std::make_unique<QProcess>();
    process->setProgram(*tool);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Lets the tool unlock through the 1Password app instead of asking for a password on a terminal.
    const QString appUnlock = QStringLiteral("OP_BIOMETRIC_UNLOCK_ENABLED");
    environment.insert(appUnlock, QStringLiteral("true"));
    process->setProcessEnvironment(environment);
    auto coro = qCoro(process.get());
    const bool started = co_await coro.start();
    if (!started)
        throw OnePasswordError::cliMissing();
    const bool finished = co_await coro.waitForFinished(limit());
    if (!finished) {
        process->kill();
        process->waitForFinished(1000);
        throw OnePasswordError::timedOut();
    }
    Result result;
    result.status = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    result.output = process->readAllStandardOutput();
    result.error = QString::fromUtf8(process->readAllStandardError());
    co_return result;
}

void throwIfFailed(const Result &result)
{
    if (result.status == 0)
        return;
    const QString detail = result.error.trimmed();
    const QString lower = detail.toLower();
    for (const char *sign : {"no accounts configured", "lostconnectiontoapp", "connectionreset", "connecting to desktop app"}) {
        if (lower.contains(QLatin1String(sign)))
            throw OnePasswordError(OnePasswordError::Case::needsIntegration,
                                   QStringLiteral("Turn on Integrate with 1Password CLI in the 1Password app (Settings → "
                                                  "Developer). If macOS asks Tavix Mail to access data from 1Password, "
                                                  "choose Allow."));
    }
    if (lower.contains(QLatin1String("authorization"))
        && (lower.contains(QLatin1String("cancel")) || lower.contains(QLatin1String("denied"))
            || lower.contains(QLatin1String("timeout"))))
        throw OnePasswordError(OnePasswordError::Case::message, QStringLiteral("1Password unlock was cancelled."));
    QString line;
    for (const QString &candidate : detail.split(QLatin1Char('\n'))) {
        if (!candidate.trimmed().isEmpty()) {
            line = candidate.trimmed();
            break;
        }
    }
    if (line.isEmpty())
        line = QStringLiteral("1Password could not complete that request.");
    throw OnePasswordError(OnePasswordError::Case::message, line.left(280));
}

// "--account" and the chosen account, when one is chosen.
QStringList accountArguments()
{
    const QString chosen = FeatureSettings::onePasswordAccountID().trimmed();
    if (chosen.isEmpty())
        return {};
    if (!isAccountId(chosen))
        throw OnePasswordError(OnePasswordError::Case::message,
                               QStringLiteral("The chosen 1Password account isn't valid. Check 1Password again and "
                                              "pick the account from the list."));
    return {QStringLiteral("--account"), chosen};
}

} // namespace

bool isAccountId(const QString &text)
{
    if (text.isEmpty() || text.size() > 64)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')))
            return false;
    }
    return true;
}

QList<OnePasswordAccount> accountsFrom(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    QJsonArray entries;
    if (document.isArray())
        entries = document.array();
    else if (document.isObject())
        entries.append(document.object());
    QList<OnePasswordAccount> accounts;
    for (const QJsonValue &entry : std::as_const(entries)) {
        const QJsonObject object = entry.toObject();
        QString id;
        if (object.value(QStringLiteral("account_uuid")).isString())
            id = object.value(QStringLiteral("account_uuid")).toString();
        else if (object.value(QStringLiteral("user_uuid")).isString())
            id = object.value(QStringLiteral("user_uuid")).toString();
        if (id.isEmpty())
            continue;
        accounts.append({id, object.value(QStringLiteral("email")).toString(), object.value(QStringLiteral("url")).toString()});
    }
    return accounts;
}

QCoro::Task<QString> connectionStatus()
{
    QStringList arguments{QStringLiteral("whoami"), QStringLiteral("--format"), QStringLiteral("json")};
    arguments += accountArguments();
    const Result result = co_await run(arguments);
    throwIfFailed(result);
    const QList<OnePasswordAccount> accounts = accountsFrom(result.output);
    if (!accounts.isEmpty() && !accounts.first().email.isEmpty())
        co_return QStringLiteral("Signed in as ") + accounts.first().email;
    co_return QStringLiteral("1Password is connected.");
}

QCoro::Task<QList<OnePasswordAccount>> accounts()
{
    const QStringList arguments{QStringLiteral("account"), QStringLiteral("list"), QStringLiteral("--format"),
                                QStringLiteral("json")};
    const Result result = co_await run(arguments);
    throwIfFailed(result);
    co_return accountsFrom(result.output);
}

void setToolForTests(std::optional<QString> path, std::chrono::milliseconds limit)
{
    toolOverride() = ToolOverride{std::move(path), limit};
}

} // namespace OnePasswordBroker
} // namespace tavix
