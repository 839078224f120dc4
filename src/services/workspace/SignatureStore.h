#pragma once

// Named signatures per account, with one default each, in the user defaults: the lists as JSON
// under "tavixmail.signaturesV2" (account UUID → signatures in the user's order), the defaults as
// a dictionary of strings under "tavixmail.signatureDefaults". The single text signature of older
// versions ("tavixmail.signatures", only ever read) becomes a signature named "Default" the first
// time an account's signatures are asked for. Main thread only; nothing throws.
//
// A drawn signature's PNG is kept once, in its own file "signatures/<signature UUID>.png" of the
// application folder, and written only when that image changes: the settings file is rewritten
// whole on every change, and typing a signature's name must not carry every image along. Lists
// written by earlier versions with the images inline are read as they are; each image moves to its
// file at the next write (and stays inline if its file cannot be written).
//
// When either value is present but cannot be read, the store reads as holding no signatures and
// writes nothing at all, so what the user had is never replaced; loadProblem() says so.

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

// The drawn image (PNG bytes, 13:5) of the account's default signature, or of one signature of
// the account; nothing when it has none or the signature is not the account's.
std::optional<QByteArray> drawing(const QUuid &accountId);
std::optional<QByteArray> drawing(const QUuid &signatureId, const QUuid &accountId);

// unreadableSentence while the stored signatures cannot be read (and so are not written over).
std::optional<QString> loadProblem();
inline const QString unreadableSentence =
    QStringLiteral("Couldn't read saved signatures. The saved signatures were left unchanged.");
// The file that holds a signature's drawing.
QString drawingPath(const QUuid &signatureId);

} // namespace SignatureStore
} // namespace tavix
