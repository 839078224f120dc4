#pragma once

// What the kept-draft store holds, read out for a test.

#include "core/store/KeptDraftStore.h"

#include <QStringList>

namespace tavix::test {

// Every kept draft as its subject, "|" and its body, oldest first; the store is emptied on the way.
inline QStringList takeKeptDrafts()
{
    QStringList taken;
    while (const std::optional<KeptDraftStore::KeptDraft> kept = KeptDraftStore::first()) {
        taken.append(kept->draft.subject + u'|' + kept->draft.body);
        KeptDraftStore::remove(kept->id);
    }
    return taken;
}

} // namespace tavix::test
