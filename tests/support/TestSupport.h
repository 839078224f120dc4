#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <stdexcept>

namespace tavix::test {

// The folder of raw messages, transcripts and small files the tests read: TAVIX_FIXTURES_DIR when
// set, else the source tree's, as the build names it.
inline QString fixturePath(const QString &name)
{
    const QByteArray dir = qgetenv("TAVIX_FIXTURES_DIR");
    if (!dir.isEmpty())
        return QDir(QString::fromLocal8Bit(dir)).filePath(name);
    return QDir(QStringLiteral(TAVIX_SOURCE_FIXTURES_DIR)).filePath(name);
}

inline QByteArray readFixture(const QString &name)
{
    QFile file(fixturePath(name));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing fixture " + name.toStdString());
    return file.readAll();
}

} // namespace tavix::test
