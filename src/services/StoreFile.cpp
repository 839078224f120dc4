/*
 * Builds paths in the application folder and reads whole files, keeping a missing file distinct
 * from an unreadable one.
 */
#include "services/StoreFile.h"

#include "platform/AppSupport.h"

#include <QFile>
#include <QFileInfo>

namespace tavix::storeFile {

QString path(const QString &name)
{
    AppSupport::ensureDirectory();
    return AppSupport::rootDirectory() + QLatin1Char('/') + name;
}

Contents read(const QString &path)
{
    Contents contents;
    contents.exists = QFileInfo::exists(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return contents;
    const QByteArray bytes = file.readAll();
    // readAll may return part of the file after an error, so its bytes count only without one; an
    // empty file gives empty bytes, not nullopt.
    if (file.error() == QFileDevice::NoError)
        contents.bytes = bytes;
    return contents;
}

} // namespace tavix::storeFile
