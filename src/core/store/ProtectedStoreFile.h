#pragma once

// One store file that is never written over once a load found it present but unreadable: the
// user's data may still be in it. Writes stay refused until a later load reads the file or finds
// none, and the store's sentence for the refusal is kept for whoever shows it. Not locked: each
// store calls it from one thread, or under its own lock.

#include "core/store/StoredRecords.h"
#include "platform/AppSupport.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <type_traits>

namespace tavix {

class ProtectedStoreFile {
public:
    explicit ProtectedStoreFile(QString unreadableSentence) : m_unreadableSentence(std::move(unreadableSentence)) {}

    // The file of that name in the application folder, making the folder first so that even a
    // load leaves it in place.
    static QString applicationFile(const QString &name);

    // What `decode` (bytes → std::optional) makes of the file; nothing for a missing file, and
    // nothing with writes refused for a file that cannot be read or decoded.
    template <typename Decode>
    auto load(const QString &path, Decode decode) -> std::invoke_result_t<Decode, const QByteArray &>
    {
        const AppSupport::FileContents file = AppSupport::readFile(path);
        auto value = file.bytes ? decode(*file.bytes) : std::invoke_result_t<Decode, const QByteArray &>();
        m_refusing = file.exists && !value;
        return value;
    }

    // Replaces the file with the bytes, owner-only and atomically. False when refused or when the
    // write failed; the file then keeps its previous content.
    bool write(const QByteArray &bytes, const QString &path);
    // The same write for a store that reports its failures: false only when refused, and a failed
    // write throws FileError (the file then keeps its previous content).
    bool writeReportingFailure(const QByteArray &bytes, const QString &path);

    // A file of records that decodes whole or not at all; an empty list when nothing was read.
    template <typename T>
    QList<T> loadRecords(const QString &path)
    {
        return load(path, &storedRecords::decode<T>).value_or(QList<T>());
    }
    template <typename T>
    bool saveRecords(const QList<T> &records, const QString &path)
    {
        return write(storedRecords::encode(records), path);
    }

    bool refusedOverwrite() const { return m_refusing; }
    // The store's sentence while writes are refused.
    std::optional<QString> loadProblem() const;

private:
    QString m_unreadableSentence;
    bool m_refusing = false;
};

// A list of records kept whole in one file of the application folder, as a set of static
// operations. `File` names the file (`static QString name()`) and gives the sentence for a file
// that cannot be read (`static QString unreadableSentence()`). Even a load makes the folder.
template <typename T, typename File>
class ProtectedRecordsStore {
public:
    // The stored records as they stand; empty when there is no file or it could not be read.
    static QList<T> load() { return file().template loadRecords<T>(ProtectedStoreFile::applicationFile(File::name())); }
    // Replaces the file with the whole list; a refused or failed write changes nothing.
    static void save(const QList<T> &records)
    {
        file().saveRecords(records, ProtectedStoreFile::applicationFile(File::name()));
    }
    // True after a load found the file present but unreadable.
    static bool refusedOverwrite() { return file().refusedOverwrite(); }
    // File::unreadableSentence() after such a load; nothing otherwise.
    static std::optional<QString> loadProblem() { return file().loadProblem(); }

private:
    static ProtectedStoreFile &file()
    {
        static ProtectedStoreFile shared(File::unreadableSentence());
        return shared;
    }
};

} // namespace tavix
