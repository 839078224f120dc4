#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <stdexcept>

namespace tavix::test {

// The folder of raw messages, transcripts and small files the tests read.
inline QString fixturePath(const QString &name)
{
    const QByteArray dir = qgetenv("TAVIX_FIXTURES_DIR");
    return QDir(dir.isEmpty() ? QStringLiteral("tests/fixtures") : QString::fromLocal8Bit(dir)).filePath(name);
}

inline QByteArray readFixture(const QString &name)
{
    QFile file(fixturePath(name));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing fixture " + name.toStdString());
    return file.readAll();
}

} // namespace tavix::test
