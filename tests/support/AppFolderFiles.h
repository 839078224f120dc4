#pragma once

// Raw access to the stores' files in the application folder, for tests that plant or inspect
// their bytes.

#include "platform/AppSupport.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace tavix::test {

// The file's bytes; empty when it is missing or unreadable.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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
