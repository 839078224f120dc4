#include "services/ai/EmailAIClient.h"

namespace tavix {

QCoro::Task<QString> EmailAIClient::suggestSubject(QString body, ComposeKind kind, bool onDevice,
                                                  EmailAIProvider provider)
{
    Q_UNUSED(kind);
    Q_UNUSED(onDevice);
    Q_UNUSED(provider);
    if (body.trimmed().isEmpty())
        throw EmailAIError(QStringLiteral("There is nothing to suggest a subject for."));
    co_return QStringLiteral("A suggested subject");
}

} // namespace tavix
