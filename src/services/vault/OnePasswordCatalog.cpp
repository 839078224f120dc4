#include "services/vault/OnePasswordCatalog.h"

#include <QCollator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace tavix {

namespace {

QString text(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

// Titles in the order people read them: case-insensitive, locale-aware, equal ones as given.
void sortByTitle(QList<OnePasswordLogin> &logins)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(logins.begin(), logins.end(), [&collator](const OnePasswordLogin &a, const OnePasswordLogin &b) {
        return collator.compare(a.title, b.title) < 0;
    });
}

std::optional<OnePasswordLogin> loginFrom(const QJsonObject &object)
{
    const QString category = text(object, "category").toUpper();
    if (!category.isEmpty() && category != QLatin1String("LOGIN"))
        return std::nullopt;
    OnePasswordLogin login;
    login.itemID = text(object, "id");
    if (login.itemID.isEmpty())
        return std::nullopt;
    login.vaultID = text(object.value(QLatin1String("vault")).toObject(), "id");
    for (const QJsonValue &entry : object.value(QLatin1String("urls")).toArray()) {
        const QJsonValue href = entry.toObject().value(QLatin1String("href"));
        if (href.isString())
            login.urls.append(href.toString());
    }
    login.title = text(object, "title").trimmed();
    if (login.title.isEmpty())
        login.title = QStringLiteral("Login");
    login.username = text(object, "additional_information");
    return login;
}

} // namespace

namespace OnePasswordCatalog {

QList<OnePasswordAccount> accounts(const QByteArray &json)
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
        QString id = text(object, "account_uuid");
        if (id.isEmpty() && !object.value(QLatin1String("account_uuid")).isString())
            id = text(object, "user_uuid");
        if (id.isEmpty())
            continue;
        accounts.append({id, text(object, "email"), text(object, "url")});
    }
    return accounts;
}

QList<OnePasswordLogin> logins(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isArray())
        return {};
    QList<OnePasswordLogin> logins;
    for (const QJsonValue &entry : document.array()) {
        if (!entry.isObject())
            return {};
        if (std::optional<OnePasswordLogin> login = loginFrom(entry.toObject()))
            logins.append(std::move(*login));
    }
    return logins;
}

std::optional<OnePasswordSecret> secret(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject() || !document.object().value(QLatin1String("fields")).isArray())
        return std::nullopt;
    OnePasswordSecret secret;
    for (const QJsonValue &entry : document.object().value(QLatin1String("fields")).toArray()) {
        if (!entry.isObject())
            return std::nullopt;
        const QJsonObject field = entry.toObject();
        const QString purpose = text(field, "purpose").toUpper();
        const QString label = text(field, "label").toLower();
        const QString type = text(field, "type").toUpper();
        if (type == QLatin1String("PASSKEY") || purpose == QLatin1String("PASSKEY")) {
            secret.hasPasskey = true;
            continue;
        }
        // A one-time-password field's value is a seed, never a user name or password.
        if (purpose == QLatin1String("OTP") || type == QLatin1String("OTP")) {
            secret.hasOTP = true;
            continue;
        }
        const QString value = text(field, "value");
        if (value.isEmpty())
            continue;
        if (purpose == QLatin1String("USERNAME") || label == QLatin1String("username") || label == QLatin1String("email")) {
            if (secret.username.isEmpty())
                secret.username = value;
        } else if (purpose == QLatin1String("PASSWORD") || label == QLatin1String("password")) {
            if (secret.password.isEmpty())
                secret.password = value;
        }
    }
    if (secret.username.isEmpty() && secret.password.isEmpty() && !secret.hasPasskey)
        return std::nullopt;
    return secret;
}

} // namespace OnePasswordCatalog

namespace OnePasswordMatching {

QList<OnePasswordLogin> search(const QString &query, const QList<OnePasswordLogin> &logins)
{
    const QString q = query.trimmed().toLower();
    if (q.isEmpty())
        return {};
    QList<OnePasswordLogin> kept;
    for (const OnePasswordLogin &login : logins) {
        bool hit = login.title.toLower().contains(q) || login.username.toLower().contains(q);
        for (const QString &url : login.urls)
            hit = hit || url.toLower().contains(q);
        if (hit)
            kept.append(login);
    }
    sortByTitle(kept);
    return kept;
}

std::optional<QString> host(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return std::nullopt;
    return normalizeHost(host);
}

QString normalizeHost(const QString &host)
{
    QString result = host.toLower();
    if (result.startsWith(QLatin1String("www.")))
        result.remove(0, 4);
    while (result.endsWith(QLatin1Char('.')))
        result.chop(1);
    return result;
}

bool hostsRelated(const QString &a, const QString &b)
{
    const QString x = normalizeHost(a);
    const QString y = normalizeHost(b);
    if (x.isEmpty() || y.isEmpty())
        return false;
    return x == y || x.endsWith(QLatin1Char('.') + y) || y.endsWith(QLatin1Char('.') + x);
}

bool matches(const QUrl &pageURL, const OnePasswordLogin &login)
{
    const std::optional<QString> page = host(pageURL);
    if (!page)
        return false;
    for (const QString &address : login.urls) {
        const QUrl url(address, QUrl::StrictMode);
        if (!url.isValid())
            continue;
        const std::optional<QString> site = host(url);
        if (site && hostsRelated(*page, *site))
            return true;
    }
    return false;
}

} // namespace OnePasswordMatching

namespace OnePasswordFillScript {

QString jsEscape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case 0x0A: out += QLatin1String("\\n"); break;
        case 0x0D: out += QLatin1String("\\r"); break;
        case '\'': out += QLatin1String("\\'"); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case 0x2028: out += QLatin1String("\\u2028"); break;
        case 0x2029: out += QLatin1String("\\u2029"); break;
        default: out += c;
        }
    }
    return out;
}

QString jsonLiteral(const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit == u'"' || unit == u'\\') {
            out += QLatin1Char('\\');
            out += c;
        } else if (unit >= 0x20 && unit < 0x7F) {
            out += c;
        } else {
            out += QLatin1String("\\u");
            for (int shift = 12; shift >= 0; shift -= 4)
                out += QLatin1Char(hex[(unit >> shift) & 0xF]);
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString source(const QString &username, const QString &password, const QString &oneTimeCode)
{
    static const QString script = QStringLiteral(R"JS((function(){
  function setVal(el, val) {
    if (!el || val == null) return false;
    var proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    var desc = Object.getOwnPropertyDescriptor(proto, 'value');
    el.focus();
    if (desc && desc.set) desc.set.call(el, val); else el.value = val;
    el.dispatchEvent(new Event('input', {bubbles:true}));
    el.dispatchEvent(new Event('change', {bubbles:true}));
    return true;
  }
  function all(root, sel) {
    var out = [];
    if (!root || !root.querySelectorAll) return out;
    root.querySelectorAll(sel).forEach(function(el){ out.push(el); });
    root.querySelectorAll('*').forEach(function(el){
      if (el.shadowRoot) out = out.concat(all(el.shadowRoot, sel));
    });
    return out;
  }
  function light(root, sel) {
    if (!root || !root.querySelectorAll) return [];
    return Array.prototype.slice.call(root.querySelectorAll(sel));
  }
  function shown(el) { return el && el.offsetParent !== null && el.type !== 'hidden'; }
  function pick(root, sel) {
    var quick = light(root, sel);
    var hit = quick.find(shown);
    if (hit) return hit;
    var deep = all(root, sel);
    return deep.find(shown) || deep[0] || quick[0];
  }
  var pw = pick(document, 'input[type=password]');
  var scope = (pw && pw.closest && pw.closest('form')) || document;
  var user = pick(scope, 'input[autocomplete=username],input[type=email],input[name*=user i],input[name*=email i],input[id*=user i],input[id*=email i]');
  var code = pick(document, 'input[autocomplete=one-time-code],input[name*=otp i],input[id*=otp i],input[name*=totp i]');
  var filled = false;
  if ({U} && setVal(user, {U})) filled = true;
  if ({P} && setVal(pw, {P})) filled = true;
  if ({C} && setVal(code, {C})) filled = true;
  return filled ? 'filled' : 'no-fields';
})();)JS");
    // One pass over the template, so that a value holding "{P}" is never substituted again.
    const QString values[3] = {jsonLiteral(username), jsonLiteral(password), jsonLiteral(oneTimeCode)};
    QString out;
    out.reserve(script.size() + 6 * (values[0].size() + values[1].size() + values[2].size()));
    for (qsizetype i = 0; i < script.size(); ++i) {
        if (script[i] == QLatin1Char('{') && i + 2 < script.size() && script[i + 2] == QLatin1Char('}')) {
            const int which = script[i + 1] == QLatin1Char('U') ? 0 : script[i + 1] == QLatin1Char('P') ? 1
                                                                : script[i + 1] == QLatin1Char('C') ? 2 : -1;
            if (which >= 0) {
                out += values[which];
                i += 2;
                continue;
            }
        }
        out += script[i];
    }
    return out;
}

} // namespace OnePasswordFillScript

} // namespace tavix
