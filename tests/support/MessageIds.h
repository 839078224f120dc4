#pragma once

// The ids of a message list in its order: what most list assertions compare.

#include "core/model/MailModels.h"

#include <QList>
#include <QStringList>

namespace tavix::test {

// Any list of messages: a QList, or the store's rows.
template <typename Messages>
QStringList idsOf(const Messages &messages)
{
    QStringList ids;
    ids.reserve(messages.size());
    for (const MailMessage &message : messages)
        ids.append(message.id);
    return ids;
}

} // namespace tavix::test
