#pragma once

// Named signatures per account, with one default each, in the user defaults: the lists as JSON
// under "tavixmail.signaturesV2" (account UUID → signatures in the user's order), the defaults as
// a dictionary of strings under "tavixmail.signatureDefaults". The single text signature of older
// versions ("tavixmail.signatures", only ever read) becomes a signature named "Default" the first
// time an account's signatures are asked for. Main thread only; nothing throws.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tavix {

struct NamedSignature {
    QUuid id{};
    QString name{};
    QString body{};                        // plain text put into drafts
    std::optional<QByteArray> imageData{}; // PNG of a drawn signature

    QJsonObject toJson() const;
    // Throws StoredFormError; only imageData may be absent.
    static NamedSignature fromJson(const QJsonValue &value);

    friend bool operator==(const NamedSignature &a, const NamedSignature &b);
};

size_t qHash(const NamedSignature &signature, size_t seed = 0);

namespace SignatureStore {

// The account's signatures in the user's order (writing its entry, migrated or empty, on first use).
QList<NamedSignature> list(const QUuid &accountId);
// The recorded default while it names a signature of the list, else the first; nothing when empty.
std::optional<NamedSignature> defaultSignature(const QUuid &accountId);
// The default signature's body; empty when there is none.
QString signature(const QUuid &accountId);
// What a new draft starts with: two line feeds and the default body, or nothing at all.
QString draftBlock(const QUuid &accountId);

// Appends a signature ("Untitled" when the name is empty); the account's first becomes its default.
NamedSignature addSignature(const QString &name, const QString &body, const QUuid &accountId);
// Replaces the stored signature of the same id; nothing when there is none.
void updateSignature(const NamedSignature &signature, const QUuid &accountId);
// Removes it; when it was the default, the first remaining signature takes over.
void removeSignature(const QUuid &signatureId, const QUuid &accountId);
void setDefault(const QUuid &signatureId, const QUuid &accountId);

} // namespace SignatureStore
} // namespace tavix
