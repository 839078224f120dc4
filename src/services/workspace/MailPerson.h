#pragma once

// One person of the People list: an address the user added by hand, with how often and between
// which dates it was seen in the counted mail.

#include "core/base/Date.h"
#include "core/base/RawValueEnum.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>

namespace tavix {

enum class PersonSource {
    gmailContacts,  // Google's contacts; nothing creates it and loading drops it
    userCreated,    // added by the user: the only source kept, counted and saved
    mailDiscovered, // an address met in mail, offered as a suggestion and never stored
};

template <>
struct RawValues<PersonSource> {
    static constexpr bool listable = false;
    static constexpr std::array<std::pair<PersonSource, QStringView>, 3> cases{{
        {PersonSource::gmailContacts, u"gmailContacts"},
        {PersonSource::userCreated, u"userCreated"},
        {PersonSource::mailDiscovered, u"mailDiscovered"},
    }};
};

struct MailPerson {
    QString normalizedEmail{}; // trimmed and lower-cased; the person's identity
    QString displayName{};     // may be empty
    std::optional<QUuid> accountId{}; // none: any account
    PersonSource source = PersonSource::userCreated;
    qint64 messageCount = 0; // occurrences as sender or To recipient in the counted mail
    Date firstSeen{};
    Date lastSeen{};
    bool isNew = false; // added and not yet selected in the People pane

    const QString &id() const { return normalizedEmail; }
    // The trimmed display name, or the address when the name is blank.
    QString listTitle() const;
    // At most two user-perceived characters of the list title, upper-case.
    QString initials() const;

    QJsonObject toJson() const;
    // Throws StoredFormError: every key but "accountId" is required, and the source must be one of
    // the three raw values.
    static MailPerson fromJson(const QJsonValue &value);

    friend bool operator==(const MailPerson &a, const MailPerson &b);
};

size_t qHash(const MailPerson &person, size_t seed = 0);

} // namespace tavix
