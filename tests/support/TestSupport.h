#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <stdexcept>

namespace tavix::test {

// The folder of raw messages, transcripts and small files the tests read: TAVIX_FIXTURES_DIR when
// set, else found from this header's own place in the tree.
inline QString fixturePath(const QString &name)
{
    const QByteArray dir = qgetenv("TAVIX_FIXTURES_DIR");
    if (!dir.isEmpty())
        return QDir(QString::fromLocal8Bit(dir)).filePath(name);
    return QFileInfo(QStringLiteral(__FILE__)).absoluteDir().filePath(QStringLiteral("../fixtures/") + name);
}

inline QByteArray readFixture(const QString &name)
{
    QFile file(fixturePath(name));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing fixture " + name.toStdString());
    return file.readAll();
}

} // namespace tavix::test
