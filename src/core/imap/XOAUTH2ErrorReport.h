#pragma once

#include "core/model/MailAccount.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace tavix {

// The error report that Google's and Microsoft's servers send, as a Base64 JSON continuation, when
// they refuse an XOAUTH2 token; the providers' wording for it lives here, away from the sign-in.
namespace XOAUTH2ErrorReport {

// The sentence for the report in the reply's last "+ " continuation; nothing when there is none.
std::optional<QString> sentence(QStringView replyText, MailProvider provider);
// What a sign-in failure sentence calls the provider's server.
QString serverName(MailProvider provider);

} // namespace XOAUTH2ErrorReport
} // namespace tavix
