#pragma once

#include "core/model/MailAccount.h"

#include <QString>
#include <QStringView>

#include <optional>

// How typed sign-in details are cleaned before they are used or stored.
namespace tavix::MailCredentials {

// Trimmed of white space and line breaks at both ends, then lower-cased.
QString normalizeEmail(QStringView email);
// normalizeEmail's result when it can stand for an address at all: it holds "@" and is longer than
// three characters. Contact and recipient lists keep nothing else.
std::optional<QString> normalizedAddress(QStringView email);
// Trimmed at both ends; for Gmail every inner white space and line break goes too, since its app
// passwords are shown in groups of four.
QString normalizePassword(QStringView password, MailProvider provider);

} // namespace tavix::MailCredentials
