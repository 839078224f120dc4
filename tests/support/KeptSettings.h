#pragma once

// Puts the named user defaults back as they were when it was made, once it goes: for a test that
// changes a saved choice through the store (the appearance, the layout), so the tests after it in
// the same program start from what they would find on their own.

#include "platform/UserDefaults.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <initializer_list>
#include <utility>

namespace tavix::test {

inline const QString appearanceSetting = QStringLiteral("tavixmail.appearance");
inline const QString layoutModeSetting = QStringLiteral("tavixmail.layoutMode");

class KeptSettings {
public:
    explicit KeptSettings(std::initializer_list<QString> keys)
    {
        for (const QString &key : keys)
            m_saved.append({key, UserDefaults::standard().object(key)});
    }
    ~KeptSettings()
    {
        // An invalid value, one the key never held, removes the key again.
        for (const auto &[key, value] : m_saved)
            UserDefaults::standard().setObject(key, value);
    }
    KeptSettings(const KeptSettings &) = delete;
    KeptSettings &operator=(const KeptSettings &) = delete;

private:
    QList<std::pair<QString, QVariant>> m_saved;
};

} // namespace tavix::test
