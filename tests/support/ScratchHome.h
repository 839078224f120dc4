#pragma once

#include <QByteArray>
#include <QLatin1Char>
#include <QLatin1String>
#include <QTemporaryDir>
#include <QtGlobal>

namespace tavix::test {

// Points the XDG data, configuration, cache and state folders into a temporary folder of its own
// for as long as it lives, so a test or benchmark program never touches the user's files or
// another program's. Make it before the application object.
class ScratchHome {
public:
    ScratchHome()
    {
        if (!m_home.isValid())
            return;
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            qputenv(name, (m_home.path() + QLatin1Char('/') + QLatin1String(name)).toLocal8Bit());
    }
    bool isValid() const { return m_home.isValid(); }

private:
    QTemporaryDir m_home;
};

} // namespace tavix::test
