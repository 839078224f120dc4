#pragma once

// What the message list's cache key is made of, and the key text itself. The list is read on every
// paint, so the store keeps the last inputs and their text and builds the text again only when an
// input differs. Pure; any thread.

#include "core/model/MailModels.h"
#include "core/store/FollowUpStore.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace tavix {

enum class TavixSpecialView;

struct ListFilterKeyInputs {
    qint64 listGeneration = -1;
    MailFolder selectedFolder = MailFolder::inbox;
    std::optional<QUuid> selectedAccountId{};
    QString searchQuery{};
    std::optional<TavixSpecialView> specialView{};
    std::optional<QUuid> selectedBucketSubId{};
    QList<FollowUpItem> followUps{}; // only the message ids count
    QSet<QString> vipSenders{};

    // The same key text; shared containers compare without reading their elements.
    bool sameKeyAs(const ListFilterKeyInputs &other) const;
    QString text() const;
};

} // namespace tavix
