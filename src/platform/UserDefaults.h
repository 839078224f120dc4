#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace tavix {

// The user's small settings ("tavixmail.theme" and the like), kept as typed values in one JSON file
// in the user's configuration folder. Booleans, integers, doubles, strings, data, arrays and
// dictionaries stay distinct through a round trip to disk. Safe to use from any thread: the file
// is read once, on first use. Changes are kept in memory at once, so every later read sees them,
// and reach the file a moment later: a writer thread rewrites it whole, owner-only and atomically,
// once a burst of changes has ended, so a burst costs one write and the caller none. The writes
// still pending are made by synchronize() and by the destructor (the standard store's at exit);
// a new store over the same file makes them before it reads it.
//
// Values come back from object() as QVariants of exactly these types: bool, qlonglong, double,
// QString, QByteArray, QVariantList and QVariantMap (arrays and dictionaries hold the same types).
class UserDefaults {
public:
    // How long the settings must stay unchanged before they are written, and how long a change
    // may wait at most while changes keep coming.
    static constexpr std::chrono::milliseconds quietBeforeWrite{20};
    static constexpr std::chrono::milliseconds longestWriteDelay{200};

    // A store over the given file; nothing is read until first use. Tests may give a longer
    // quiet time, so that a burst is sure to end before the writer wakes.
    explicit UserDefaults(QString filePath, std::chrono::milliseconds quietTime = quietBeforeWrite);
    // Writes what is still pending.
    ~UserDefaults();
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

    // Each write stores the value in memory and has the file rewritten soon after. They return
    // false, with the value still changed in memory, when the file must not be written (see
    // loadProblem()) or its latest write failed; setObject() also returns false, changing nothing,
    // for a value of a type the store cannot keep.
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

    // Writes the pending changes now and waits until they are on disk (the application calls it
    // as it quits). False when the file could not be written or must not be.
    bool synchronize();

    // Tests only: forgets what was read, as a new launch would, so the next use reads the file
    // (pending changes are written first, as they are at quit).
    void reloadForTests();
    // Tests only: how many times this store has written its file.
    quint64 writeCountForTests() const;

private:
    using SteadyClock = std::chrono::steady_clock;

    void loadIfNeeded() const;
    // The lock, taken once the file has been read.
    std::unique_lock<std::mutex> lockLoaded() const;
    void load() const;
    bool store(const QString &key, QVariant value);
    void runWriter();
    // Writes the values as they stand, once; called with the lock held, which it releases while
    // it encodes and writes.
    void writeNow(std::unique_lock<std::mutex> &lock);
    bool persist(const QHash<QString, QVariant> &values) const;
    // Makes every other store over the same file write what it has pending.
    void synchronizeOthersOverTheSameFile();

    const QString m_filePath;
    const std::chrono::milliseconds m_quietTime;
    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_changed;  // a change, a request to write now, or the end
    std::condition_variable m_written;  // a write has ended
    mutable bool m_loaded = false;
    mutable bool m_writable = true; // false while the file on disk could not be read
    mutable QString m_loadProblem;
    mutable QHash<QString, QVariant> m_values;
    quint64 m_changeGeneration = 0;  // counts the changes
    quint64 m_snapshotGeneration = 0; // the change the latest write (done or under way) holds
    quint64 m_writtenGeneration = 0; // the change the latest finished write (or its attempt) holds
    bool m_writing = false;
    bool m_lastWriteFailed = false;
    bool m_stopping = false;
    quint64 m_writeCount = 0;
    SteadyClock::time_point m_lastChange;
    SteadyClock::time_point m_firstUnwrittenChange;
    std::thread m_writer; // started with the first change
};

} // namespace tavix
