#include "platform/SchemeHandlers.h"

#include <QProcess>

#include <mutex>

namespace tavix::SchemeHandlers {
namespace {

std::mutex answerMutex;
std::function<bool(const QString &)> testAnswer;

constexpr int registryTimeLimitMs = 2000;

bool isSchemeText(const QString &scheme)
{
    if (scheme.isEmpty())
        return false;
    for (const QChar character : scheme) {
        const char16_t unit = character.unicode();
        const bool allowed = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z')
            || (unit >= u'0' && unit <= u'9') || unit == u'+' || unit == u'-' || unit == u'.';
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace

bool hasHandler(const QString &scheme)
{
    if (!isSchemeText(scheme))
        return false;
    {
        std::lock_guard lock(answerMutex);
        if (testAnswer)
            return testAnswer(scheme);
    }
    QProcess registry;
    registry.start(QStringLiteral("xdg-mime"),
                   {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/") + scheme});
    if (!registry.waitForStarted(registryTimeLimitMs))
        return false;
    if (!registry.waitForFinished(registryTimeLimitMs)) {
        registry.kill();
        registry.waitForFinished(registryTimeLimitMs);
        return false;
    }
    if (registry.exitStatus() != QProcess::NormalExit || registry.exitCode() != 0)
        return false;
    return !registry.readAllStandardOutput().trimmed().isEmpty();
}

void setAnswerForTests(std::function<bool(const QString &)> answer)
{
    std::lock_guard lock(answerMutex);
    testAnswer = std::move(answer);
}

} // namespace tavix::SchemeHandlers
