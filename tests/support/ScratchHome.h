#pragma once

#include <QByteArray>
#include <QDir>
#include <QLatin1Char>
#include <QLatin1String>
#include <QTemporaryDir>
#include <QtGlobal>

#include <optional>

namespace tavix::test {

// Points the XDG data, configuration, cache and state folders into a temporary folder of its own
// for as long as it lives, so a test or benchmark program never touches the user's files or
// another program's. Make it before the application object.
//
// A program a test starts as a child of its own (the kill test) names a folder to keep instead in
// TAVIX_TEST_HOME, so that its runs, one after the other, share what they saved.
class ScratchHome {
public:
    ScratchHome()
    {
        QString path;
        if (const QString kept = qEnvironmentVariable("TAVIX_TEST_HOME"); !kept.isEmpty()) {
            if (!QDir().mkpath(kept))
                return;
            path = kept;
        } else {
            m_home.emplace();
            if (!m_home->isValid())
                return;
            path = m_home->path();
        }
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            qputenv(name, (path + QLatin1Char('/') + QLatin1String(name)).toLocal8Bit());
        m_valid = true;
    }
    bool isValid() const { return m_valid; }

private:
    std::optional<QTemporaryDir> m_home;
    bool m_valid = false;
};

} // namespace tavix::test
