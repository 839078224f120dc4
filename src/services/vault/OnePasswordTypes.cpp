#include "services/vault/OnePasswordTypes.h"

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

OnePasswordError OnePasswordError::message(QString sentence)
{
    return {Case::message, std::move(sentence)};
}

OnePasswordError OnePasswordError::needsIntegration()
{
    return {Case::needsIntegration,
            QStringLiteral("Turn on Integrate with 1Password CLI in the 1Password app (Settings → Developer). If the desktop "
                           "asks Tavix Mail to access data from 1Password, choose Allow.")};
}

} // namespace tavix
