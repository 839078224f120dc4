#pragma once

// A stand-in for 1Password's command-line tool, run by the broker through its real shell session:
// "list.json" answers the listing, "item-ID.json" reveals item ID, "otp-ID" gives its one-time code
// and "stderr-list.txt" with "status-list.txt" make the listing fail. "delay-ID" holds seconds the
// reveal of ID waits first; each answered reveal is noted. Every call's arguments are logged,
// joined by "|". While it lives the broker runs it in place of any installed tool and starts
// without a cached listing.

#include "services/base/FeatureSettings.h"
#include "services/vault/OnePasswordBroker.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>

namespace tavix::test {

class FakeOnePassword {
public:
    explicit FakeOnePassword(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        QFile file(path());
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/bash\nD='" + m_dir.path().toUtf8() + R"('
(IFS='|'; printf '%s\n' "$*") >> "$D/calls.txt"
case "$1" in
  item)
    case "$2" in
      list)
        if [ -f "$D/status-list.txt" ]; then cat "$D/stderr-list.txt" >&2; exit $(cat "$D/status-list.txt"); fi
        cat "$D/list.json";;
      get)
        case " $* " in
          *" --otp "*) if [ -f "$D/otp-$3" ]; then cat "$D/otp-$3"; else echo 'no otp' >&2; exit 1; fi;;
          *) [ -f "$D/delay-$3" ] && sleep $(cat "$D/delay-$3"); cat "$D/item-$3.json"; echo "$3" >> "$D/answered.txt";;
        esac;;
    esac;;
  *) exit 9;;
esac
)");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        OnePasswordBroker::setToolForTests(path(), limit);
        FeatureSettings::setOnePasswordAccountID(QString());
        OnePasswordBroker::shared().invalidateCatalog();
        setLogins({});
    }
    ~FakeOnePassword()
    {
        OnePasswordBroker::setToolForTests(std::nullopt);
        OnePasswordBroker::shared().invalidateCatalog();
    }
    FakeOnePassword(const FakeOnePassword &) = delete;
    FakeOnePassword &operator=(const FakeOnePassword &) = delete;

    QString path() const { return m_dir.filePath(QStringLiteral("op")); }

    struct Login {
        QString id;
        QString title;
        QString username;
        QStringList urls;
    };
    void setLogins(const QList<Login> &logins)
    {
        QJsonArray items;
        for (const Login &login : logins) {
            QJsonArray urls;
            for (const QString &url : login.urls)
                urls.append(QJsonObject{{QStringLiteral("href"), url}});
            items.append(QJsonObject{{QStringLiteral("id"), login.id},
                                     {QStringLiteral("title"), login.title},
                                     {QStringLiteral("category"), QStringLiteral("LOGIN")},
                                     {QStringLiteral("additional_information"), login.username},
                                     {QStringLiteral("vault"), QJsonObject{{QStringLiteral("id"), QStringLiteral("v1")}}},
                                     {QStringLiteral("urls"), urls}});
        }
        write(QStringLiteral("list.json"), QJsonDocument(items).toJson(QJsonDocument::Compact));
    }
    // The fields of item `id`: a user name and a password when not empty, and the flags.
    void setSecret(const QString &id, const QString &username, const QString &password, bool otp = false,
                   bool passkey = false)
    {
        QJsonArray fields;
        if (!username.isEmpty())
            fields.append(QJsonObject{{QStringLiteral("purpose"), QStringLiteral("USERNAME")}, {QStringLiteral("value"), username}});
        if (!password.isEmpty())
            fields.append(QJsonObject{{QStringLiteral("purpose"), QStringLiteral("PASSWORD")}, {QStringLiteral("value"), password}});
        if (otp)
            fields.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("OTP")}, {QStringLiteral("value"), QStringLiteral("seed")}});
        if (passkey)
            fields.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("PASSKEY")}});
        write(QStringLiteral("item-") + id + QStringLiteral(".json"),
              QJsonDocument(QJsonObject{{QStringLiteral("fields"), fields}}).toJson(QJsonDocument::Compact));
    }
    void setOneTimeCode(const QString &id, const QByteArray &code) { write(QStringLiteral("otp-") + id, code); }
    void delayReveal(const QString &id, double seconds) { write(QStringLiteral("delay-") + id, QByteArray::number(seconds)); }
    void failListing(const QByteArray &stderrText, int status)
    {
        write(QStringLiteral("stderr-list.txt"), stderrText);
        write(QStringLiteral("status-list.txt"), QByteArray::number(status));
    }

    QStringList calls() const
    {
        QFile file(m_dir.filePath(QStringLiteral("calls.txt")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The items whose secrets the tool has answered with, in order.
    QStringList answered() const
    {
        QFile file(m_dir.filePath(QStringLiteral("answered.txt")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The items whose secrets were asked for, in order.
    QStringList revealed() const
    {
        QStringList ids;
        for (const QString &call : calls()) {
            const QStringList parts = call.split(QLatin1Char('|'));
            if (parts.size() >= 3 && parts[0] == u"item" && parts[1] == u"get" && parts.contains(QStringLiteral("--reveal")))
                ids.append(parts[2]);
        }
        return ids;
    }

private:
    void write(const QString &name, const QByteArray &content) const
    {
        QFile file(m_dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(content);
    }

    QTemporaryDir m_dir;
};

} // namespace tavix::test
