#pragma once

#include <QByteArray>
#include <QException>
#include <QString>

namespace tavix {

// A failure of the file system while writing or preparing a file: the file's path, the system's
// own description and a sentence naming both. It derives from QException so it reaches an awaiting
// coroutine intact when the write ran on a worker.
class FileError : public QException {
public:
    FileError(QString path, QString reason);
    // Builds the error from an errno value of a failed system call.
    static FileError fromErrno(const QString &path, int errorNumber);

    const QString &path() const { return m_path; }
    const QString &reason() const { return m_reason; }
    // "Couldn't save “name”: reason."
    QString sentence() const;

    const char *what() const noexcept override { return m_what.constData(); }
    FileError *clone() const override { return new FileError(*this); }
    void raise() const override { throw *this; }

private:
    QString m_path;
    QString m_reason;
    QByteArray m_what;
};

} // namespace tavix
