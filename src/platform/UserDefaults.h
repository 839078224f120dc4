#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <mutex>
#include <optional>

namespace tavix {

// The user's small settings ("tavixmail.theme" and the like), kept as typed values in one JSON file
// in the user's configuration folder. Booleans, integers, doubles, strings, data, arrays and
// dictionaries stay distinct through a round trip to disk. Safe to use from any thread: the file
// is read once, on first use; every change rewrites it whole, owner-only and atomically.
//
// Values come back from object() as QVariants of exactly these types: bool, qlonglong, double,
// QString, QByteArray, QVariantList and QVariantMap (arrays and dictionaries hold the same types).
class UserDefaults {
public:
    // A store over the given file; nothing is read until first use.
    explicit UserDefaults(QString filePath);
    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    // The application's store, over standardFilePath().
    static UserDefaults &standard();
    // The configuration folder (XDG_CONFIG_HOME) plus "Tavix Mail/defaults.json".
    static QString standardFilePath();
    QString filePath() const { return m_filePath; }

    // The stored value, or an invalid QVariant when the key holds nothing.
    QVariant object(const QString &key) const;
    bool contains(const QString &key) const;

    // Each write stores the value in memory and rewrites the file. They return false, with the
    // value still changed in memory, when the file could not be written or must not be (see
    // loadProblem()); setObject() also returns false, changing nothing, for a value of a type the
    // store cannot keep.
    bool set(const QString &key, bool value);
    bool set(const QString &key, int value);
    bool set(const QString &key, qint64 value);
    bool set(const QString &key, double value);
    bool set(const QString &key, const QString &value);
    bool set(const QString &key, const char *utf8); // so a literal is stored as text, not as a bool
    bool set(const QString &key, const QByteArray &data);
    bool set(const QString &key, const QStringList &value);
    bool set(const QString &key, const QVariantList &value);
    bool set(const QString &key, const QVariantMap &value);
    // Any value of the kept types, converting other integer types, float, QStringList and
    // QVariantHash; an invalid or null QVariant removes the key.
    bool setObject(const QString &key, const QVariant &value);
    bool remove(const QString &key);

    // Readings with the customary conversions:
    // - boolValue: false when missing; a number is true when not zero; a string "YES" or "true"
    //   (any case) is true, "NO" or "false" is false, any other string is true when it reads as a
    //   non-zero integer; data, arrays and dictionaries are false.
    bool boolValue(const QString &key) const;
    // - integerValue: 0 when missing; a double is truncated (and clamped); a bool is 0 or 1; a
    //   string is parsed as an integer or else as a number, else 0; other types are 0.
    qint64 integerValue(const QString &key) const;
    // - doubleValue: like integerValue, without truncation.
    double doubleValue(const QString &key) const;
    // - exactIntegerValue: an integer, or a double that is a whole number in range; nothing for a
    //   missing key, a fraction, a bool, a string or any other type.
    std::optional<qint64> exactIntegerValue(const QString &key) const;
    // - stringValue: a string, or an integer or double in decimal; nothing for other types.
    std::optional<QString> stringValue(const QString &key) const;
    // - dataValue: only data; a string is not data.
    std::optional<QByteArray> dataValue(const QString &key) const;
    std::optional<QVariantList> arrayValue(const QString &key) const;
    // - stringArrayValue: an array whose elements are all strings; nothing otherwise.
    std::optional<QStringList> stringArrayValue(const QString &key) const;
    std::optional<QVariantMap> dictionaryValue(const QString &key) const;

    // Empty, or unreadableSentence when the file is there but could not be read or holds no
    // settings object. The store then starts empty, and the file is left exactly as it is: nothing
    // is written over it, so changes made meanwhile last for this run only. Values written in
    // plain JSON (true where the store writes {"bool": true}) are read as the kind they plainly are.
    QString loadProblem() const;
    static inline const QString unreadableSentence =
        QStringLiteral("Couldn't read saved settings. The settings file was left unchanged, so settings start "
                       "from their defaults and changes are kept only until Tavix Mail quits.");

    // Tests only: forgets what was read, as a new launch would, so the next use reads the file.
    void reloadForTests();

private:
    void loadIfNeeded() const;
    void load() const;
    bool store(const QString &key, QVariant value);
    bool persist() const;

    const QString m_filePath;
    mutable std::mutex m_mutex; // guards everything below
    mutable bool m_loaded = false;
    mutable bool m_writable = true; // false while the file on disk could not be read
    mutable QString m_loadProblem;
    mutable QHash<QString, QVariant> m_values;
};

} // namespace tavix
