#pragma once

// Pure functions around the 1Password tool's output: its JSON parsed into records, which saved
// logins belong to a page or match a typed search, and the script that fills a sign-in form.
// None runs a process or keeps state; none throws.

#include "services/vault/OnePasswordTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace tavix {

namespace OnePasswordCatalog {
// The account list (an array) or whoami (one object); entries without an id are skipped.
QList<OnePasswordAccount> accounts(const QByteArray &json);
// The Login items of an item listing, in its order.
QList<OnePasswordLogin> logins(const QByteArray &json);
// The user name, password and flags of a revealed item; nothing when it has none of them.
std::optional<OnePasswordSecret> secret(const QByteArray &json);
} // namespace OnePasswordCatalog

namespace OnePasswordMatching {
// Logins whose title, user name or an address contains the query, by title; an empty query
// finds nothing.
QList<OnePasswordLogin> search(const QString &query, const QList<OnePasswordLogin> &logins);
// Whether one of the login's web addresses names the page's site or a parent or child of it.
bool matches(const QUrl &pageURL, const OnePasswordLogin &login);
std::optional<QString> host(const QUrl &url);
QString normalizeHost(const QString &host);
bool hostsRelated(const QString &a, const QString &b);
} // namespace OnePasswordMatching

namespace OnePasswordFillScript {
// Safe inside a single-quoted JavaScript string literal.
QString jsEscape(const QString &text);
// The text as a JSON string literal, quotes included, in plain ASCII: every other character is a
// \u escape, so nothing in a value can end the literal or change the script around it.
QString jsonLiteral(const QString &text);
// Evaluates to 'filled' when it set a field, else 'no-fields'; empty values are not filled. The
// values enter it as JSON string literals.
QString source(const QString &username, const QString &password, const QString &oneTimeCode);
} // namespace OnePasswordFillScript

} // namespace tavix
