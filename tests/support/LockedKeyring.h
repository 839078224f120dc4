#pragma once

// The test session's gnome-keyring as the keychain tests need it: a keyring of a test's own that
// can be locked and unlocked without a prompt, and a stand-in for the desktop's password prompter.

#include "platform/KeychainHelper.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMap>

#include <gtest/gtest.h>

namespace tavix::test {

// A keyring of the test's own, made and locked through gnome-keyring's interface for tools that
// know the password, so a locked keyring can be shown without touching the shared default one.
struct PlainSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

inline QDBusArgument &operator<<(QDBusArgument &argument, const PlainSecret &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument &operator>>(const QDBusArgument &argument, PlainSecret &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace tavix::test
Q_DECLARE_METATYPE(tavix::test::PlainSecret)
namespace tavix::test {

inline QDBusMessage callSecrets(const QString &path, const QString &interface, const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), path, interface, method);
    call.setArguments(arguments);
    QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 30000);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << method.toStdString() << ": " << reply.errorMessage().toStdString();
    return reply;
}

class LockedKeyring {
public:
    LockedKeyring()
    {
        qDBusRegisterMetaType<PlainSecret>();
        qDBusRegisterMetaType<QMap<QString, QString>>();
        const QString service = QStringLiteral("/org/freedesktop/secrets");
        const QDBusMessage session = callSecrets(service, QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("OpenSession"),
                                                 {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
        m_session = session.arguments().value(1).value<QDBusObjectPath>();
        const QVariantMap label{{QStringLiteral("org.freedesktop.Secret.Collection.Label"), QStringLiteral("Tavix locked test")}};
        const QDBusMessage created = callSecrets(
            service, QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
            QStringLiteral("CreateWithMasterPassword"), {label, QVariant::fromValue(secret("keyring password"))});
        m_collection = created.arguments().value(0).value<QDBusObjectPath>();
    }
    ~LockedKeyring()
    {
        callSecrets(m_collection.path(), QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Delete"), {});
    }

    void addItem(const QString &account, const QByteArray &value)
    {
        const QMap<QString, QString> attributes{{QStringLiteral("user"), account},
                                                {QStringLiteral("server"), QString::fromLatin1(KeychainHelper::serviceName)},
                                                {QStringLiteral("type"), QStringLiteral("plaintext")}};
        const QVariantMap properties{{QStringLiteral("org.freedesktop.Secret.Item.Label"), account},
                                     {QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(attributes)}};
        callSecrets(m_collection.path(), QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("CreateItem"),
                    {properties, QVariant::fromValue(secret(value)), true});
    }

    void lock()
    {
        callSecrets(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"),
                    {QVariant::fromValue(QList<QDBusObjectPath>{m_collection})});
    }

    // Opens it again with its password, as the desktop's unlock dialog would, without a prompt.
    void unlock()
    {
        callSecrets(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                    QStringLiteral("UnlockWithMasterPassword"),
                    {QVariant::fromValue(m_collection), QVariant::fromValue(secret("keyring password"))});
    }

    bool isLocked() const
    {
        const QDBusMessage reply = callSecrets(m_collection.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                               {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")});
        return reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
    }

    qsizetype itemCount() const
    {
        const QDBusMessage reply = callSecrets(m_collection.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                               {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Items")});
        return qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(0).value<QDBusVariant>().variant()).size();
    }

private:
    PlainSecret secret(const QByteArray &value) const
    {
        return {m_session, {}, value, QStringLiteral("text/plain")};
    }

    QDBusObjectPath m_session;
    QDBusObjectPath m_collection;
};

// Stands in for the desktop's password prompter: gnome-keyring asks it whenever a keyring must be
// unlocked, so every call it receives is a prompt the user would have seen. It answers on the
// main thread, so the calls under test run on a worker.
class PrompterStandIn : public QDBusVirtualObject {
public:
    PrompterStandIn()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        m_registered = bus.registerService(QStringLiteral("org.gnome.keyring.SystemPrompter"))
            && bus.registerVirtualObject(QStringLiteral("/org/gnome/keyring/Prompter"), this, QDBusConnection::SubPath);
    }
    ~PrompterStandIn() override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(QStringLiteral("/org/gnome/keyring/Prompter"));
        bus.unregisterService(QStringLiteral("org.gnome.keyring.SystemPrompter"));
    }

    bool registered() const { return m_registered; }
    int prompts() const { return m_prompts; }

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        ++m_prompts;
        connection.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("no prompts in tests")));
        return true;
    }

private:
    bool m_registered = false;
    int m_prompts = 0;
};


} // namespace tavix::test
