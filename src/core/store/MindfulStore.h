#pragma once

// Davivov, the local-only mailbox: copies of messages the user saved on this computer, in
// mindful.json in the application folder. The copies never go to a server and are not part of the
// message cache. Called from the main thread only.

#include "core/model/MailModels.h"

#include <QList>
#include <QString>

namespace tavix::MindfulStore {

// Shown by the store after a load that found the file unreadable.
inline const QString unreadableSentence = QStringLiteral("Couldn't read Davivov. That file was left unchanged.");
inline const QString removeAccountFailedSentence =
    QStringLiteral("Couldn't update Davivov after removing the account. The Davivov file was left unchanged.");

// Writes the Davivov copies among `messages`, in list order (none writes an empty array). False
// when the write was refused or failed; the file then keeps its previous content.
bool save(const QList<MailMessage> &messages);
// The Davivov copies of the file; without a file, those kept under the defaults key of older
// versions, moved into the file. Never throws.
QList<MailMessage> load();
// The last load found mindful.json present but unreadable: no save touches it until a load reads
// it again.
bool refusedOverwrite();

} // namespace tavix::MindfulStore
