#pragma once

// Raw access to the files of the application and settings folders, for tests that plant or inspect
// their bytes and permissions.

#include "platform/AppSupport.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tavix::test {

// The file's bytes; empty when it is missing or unreadable.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The permission bits of the file or folder; 0 when it is missing.
inline mode_t permissionsOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// Writes the bytes as they stand, creating the application folder first.
inline void writeFile(const QString &path, const QByteArray &data)
{
    AppSupport::ensureDirectory();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

} // namespace tavix::test
