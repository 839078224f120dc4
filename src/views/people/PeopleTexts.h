#pragma once

// The words the People pane and its sheet show for a person, shared by the list and the detail.

#include "services/workspace/MailPerson.h"

#include <QString>

namespace tavix {

// Where a person came from, as the pane names it.
QString sourceLabel(PersonSource source);
// "1 message", "2 messages".
QString messageCountText(qint64 count);

} // namespace tavix
