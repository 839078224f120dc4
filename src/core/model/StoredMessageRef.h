#pragma once

// The server copy named by a message id. A server message's id spells out its account, folder and
// UID ("<ACCOUNT-UUID>:<folder>:<uid>"), so code holding only the id can reach the server copy;
// POP3 messages use the same form with the inbox and a number derived from the UIDL. Davivov
// copies ("mindful-…") and demo messages ("demo-1") do not parse.

#include "core/model/MailModels.h"

#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>

namespace tavix {

struct StoredMessageRef {
    QUuid accountId{};
    MailFolder folder = MailFolder::inbox;
    qint64 uid = 0; // not checked to be positive

    // The account's UUID in upper case, the folder's raw value and the UID in decimal, joined by ":".
    static QString makeId(const QUuid &accountId, MailFolder folder, qint64 uid);
    // Nothing when the text is not a server message id; never throws.
    static std::optional<StoredMessageRef> fromMessageId(QStringView messageId);

    // fromMessageId for passes over many ids of mostly one account: an id spelled with that
    // account's UUID as makeId spells it is read without parsing the UUID again. Same results.
    class Reader {
    public:
        explicit Reader(const QUuid &accountId);
        std::optional<StoredMessageRef> operator()(QStringView messageId) const;

    private:
        QUuid m_accountId;
        QString m_prefix; // "<ACCOUNT-UUID>:"
    };
};

} // namespace tavix
