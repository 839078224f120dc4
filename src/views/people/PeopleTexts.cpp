#include "views/people/PeopleTexts.h"

namespace tavix {

QString sourceLabel(PersonSource source)
{
    switch (source) {
    case PersonSource::gmailContacts:
        return QStringLiteral("Google Contact");
    case PersonSource::userCreated:
        return QStringLiteral("Your contact");
    case PersonSource::mailDiscovered:
        return QStringLiteral("Recent");
    }
    return QString();
}

QString messageCountText(qint64 count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" message") : QStringLiteral(" messages"));
}

} // namespace tavix
