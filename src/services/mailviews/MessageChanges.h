#pragma once

// What kind of change one message, or the whole message array, went through: the questions the
// store's change hook asks to decide how much of its derived state must be rebuilt. Pure; any
// thread.

#include "core/model/MailModels.h"

#include <QList>

namespace tavix::MessageChanges {

// Same id, folder, account, thread headers and subject: conversations and positions still hold.
bool sameThreadShape(const MailMessage &a, const MailMessage &b);
// Differs in length, or at some position in thread shape.
bool threadStructureChanged(const QList<MailMessage> &before, const QList<MailMessage> &after);

// Agrees in everything a list row or a list filter reads except the read and urgent marks and
// the texts a row does not show (recipients, bodies of the same length, attachment details).
bool samePresentationSlots(const MailMessage &a, const MailMessage &b);
bool presentationOnlyChange(const QList<MailMessage> &before, const QList<MailMessage> &after);

// The very same id and every field the sidebar counts read, shared rather than copied: a message
// carried unchanged into a new array. Reads no text, so it costs no look beyond the record.
bool sameCountedRecord(const MailMessage &a, const MailMessage &b);

// Same id and same texts the list search reads (names, addresses, To, subject, preview, body).
bool sameSearchableText(const MailMessage &a, const MailMessage &b);
bool searchableTextChanged(const QList<MailMessage> &before, const QList<MailMessage> &after);

} // namespace tavix::MessageChanges
