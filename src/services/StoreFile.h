#pragma once

// Reading the whole files of the feature stores in the application folder.

#include <QByteArray>
#include <QString>

#include <optional>

namespace tavix::storeFile {

// The file of that name in the application folder, which is created (0700) when missing.
QString path(const QString &name);

struct Contents {
    bool exists = false;             // anything at all is there, a folder included
    std::optional<QByteArray> bytes; // nothing when it could not be read (or is missing)
};

Contents read(const QString &path);

} // namespace tavix::storeFile
