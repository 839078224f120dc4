#pragma once

// The ids of a message list in its order: what most list assertions compare.

#include "core/model/MailModels.h"

#include <QList>
#include <QStringList>

namespace tavix::test {

inline QStringList idsOf(const QList<MailMessage> &messages)
{
    QStringList ids;
    ids.reserve(messages.size());
    for (const MailMessage &message : messages)
        ids.append(message.id);
    return ids;
}

} // namespace tavix::test
