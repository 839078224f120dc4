#pragma once

// The account store's secrets kept in memory, so tests of the store and of what loads it never
// reach the system keychain.

#include "core/store/AccountStore.h"
#include "platform/KeychainHelper.h"

#include <QMap>
#include <QString>
#include <QUuid>

#include <optional>

namespace tavix::test {

class FakeAccountSecrets final : public AccountSecrets {
public:
    std::optional<QString> secret(const QString &name) override
    {
        return values.contains(name) ? std::optional(values.value(name)) : std::nullopt;
    }
    void saveSecret(const QString &value, const QString &name) override
    {
        if (refuseAll)
            throw KeychainError(QStringLiteral("Couldn't save the secret: the system keychain is locked."));
        ++saves;
        values.insert(name, value);
    }
    void deleteSecret(const QString &name) override { values.remove(name); }
    std::optional<QString> legacyPassword(const QUuid &accountId) override
    {
        return legacy.contains(accountId) ? std::optional(legacy.value(accountId)) : std::nullopt;
    }

    QMap<QString, QString> values;
    QMap<QUuid, QString> legacy;
    bool refuseAll = false;
    int saves = 0;
};

} // namespace tavix::test
