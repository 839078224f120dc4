/*
 * Keeps typed settings in memory behind one mutex and mirrors them to a JSON file through a writer
 * thread. Readings and changes pass through lockLoaded(), which on first use has other stores over
 * the same path write their pending changes, then reads the file through decode(). Changes meet in
 * store(), which updates the map, advances a generation counter and wakes the writer. Three
 * counters (changed, snapshotted, written) tell the writer and synchronize() what is still
 * pending, and m_writing keeps a store to one write at a time.
 */
#include "platform/UserDefaults.h"

#include "platform/AppSupport.h"
#include "platform/FileError.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QLoggingCategory>
#include <QMultiHash>
#include <QStandardPaths>

#include <cmath>
#include <limits>

namespace tavix {
namespace {

// Every value on disk is an object with exactly one of these members, so plain JSON's missing
// types (data) and merged ones (5 versus 5.0) stay apart, and a stored dictionary can never be
// mistaken for a tagged value: its members are themselves tagged values.
const QString kBool = QStringLiteral("bool");
const QString kInteger = QStringLiteral("integer");
const QString kDouble = QStringLiteral("double");
const QString kString = QStringLiteral("string");
const QString kData = QStringLiteral("data");
const QString kArray = QStringLiteral("array");
const QString kDictionary = QStringLiteral("dictionary");

// JSON has no infinities or NaN; they are kept as these words.
const QString kNaN = QStringLiteral("nan");
const QString kInfinity = QStringLiteral("inf");
const QString kNegativeInfinity = QStringLiteral("-inf");

Q_LOGGING_CATEGORY(defaultsLog, "tavixmail.defaults")

QJsonObject tagged(const QString &tag, const QJsonValue &payload)
{
    return QJsonObject{{tag, payload}};
}

// Recurses through lists and maps, so nested values carry their own tags: a map holding a = 5
// becomes {"dictionary": {"a": {"integer": 5}}}. It expects the types normalized() produces.
QJsonValue encode(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return tagged(kBool, value.toBool());
    case QMetaType::LongLong:
        return tagged(kInteger, value.toLongLong());
    case QMetaType::Double: {
        const double number = value.toDouble();
        if (std::isnan(number))
            return tagged(kDouble, kNaN);
        if (std::isinf(number))
            return tagged(kDouble, number > 0 ? kInfinity : kNegativeInfinity);
        return tagged(kDouble, number);
    }
    case QMetaType::QString:
        return tagged(kString, value.toString());
    case QMetaType::QByteArray:
        // Base64 text is pure ASCII, so the Latin-1 conversion loses nothing.
        return tagged(kData, QString::fromLatin1(value.toByteArray().toBase64()));
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant &element : value.toList())
            array.append(encode(element));
        return tagged(kArray, array);
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        // toMap() returns a new map on each call, so a named copy is needed for begin and end to
        // belong to the same container.
        const QVariantMap map = value.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            object.insert(it.key(), encode(it.value()));
        return tagged(kDictionary, object);
    }
    default:
        return QJsonValue(); // never stored: setObject() admits only the types above
    }
}

// Declared ahead because the two functions call each other: decode() tries an object as a tagged
// value first, and decodeTagged() hands the elements of arrays and dictionaries back to decode().
std::optional<QVariant> decodeTagged(const QJsonValue &json);

// A value as the file holds it: tagged, as this store writes it, or plain JSON as a person may
// write it by hand (true, 5, "text", [...], {...}), read as the kind it plainly is. Only null holds
// nothing; anything else reads as some value, so no setting is ever lost to its form.
std::optional<QVariant> decode(const QJsonValue &json)
{
    switch (json.type()) {
    case QJsonValue::Bool:
        return QVariant(json.toBool());
    case QJsonValue::String:
        return QVariant(json.toString());
    case QJsonValue::Double: {
        // A whole number is an integer; toInteger() falls back to its argument otherwise.
        const qint64 number = json.toInteger(0);
        // Two different fallbacks tell a real 0 from a failure. For 5 both calls give 5, for 0
        // both give 0, but for 5.5 they give 0 and 1, so the value stays a double.
        if (number == json.toInteger(1))
            return QVariant(qlonglong(number));
        return QVariant(json.toDouble());
    }
    case QJsonValue::Array: {
        QVariantList list;
        for (const QJsonValue &element : json.toArray()) {
            // A null element is dropped and the later ones move up: [1, null, 2] becomes a list of
            // two.
            if (auto decoded = decode(element))
                list.append(std::move(*decoded));
        }
        return QVariant(list);
    }
    case QJsonValue::Object: {
        // The tagged reading has to come first, since any object would also pass as a dictionary.
        // {"bool": true} becomes a bool, while {"bool": "x"} does not fit its tag and falls
        // through to a map with the member "bool".
        if (auto tagged = decodeTagged(json))
            return tagged;
        QVariantMap map;
        const QJsonObject members = json.toObject();
        for (auto it = members.constBegin(); it != members.constEnd(); ++it) {
            if (auto decoded = decode(it.value()))
                map.insert(it.key(), std::move(*decoded));
        }
        return QVariant(map);
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return std::nullopt;
    }
    return std::nullopt;
}

// An object of exactly one member named by a tag whose payload fits it; nothing otherwise, and
// the object is then a plain dictionary.
std::optional<QVariant> decodeTagged(const QJsonValue &json)
{
    // The size test also guarantees that constBegin() below points at a member; an empty object
    // has none and is read as an empty dictionary.
    if (!json.isObject() || json.toObject().size() != 1)
        return std::nullopt;
    const QJsonObject object = json.toObject();
    const QString tag = object.constBegin().key();
    const QJsonValue payload = object.constBegin().value();

    if (tag == kBool && payload.isBool())
        return QVariant(payload.toBool());
    if (tag == kInteger && payload.isDouble()) {
        // toInteger() falls back to its argument for a fraction or an out-of-range number.
        const qint64 number = payload.toInteger(0);
        // For {"integer": 2.5} the calls give 0 and 1, so the tag is refused and decode() keeps
        // the object as a dictionary whose member "integer" is the double 2.5.
        if (number != payload.toInteger(1))
            return std::nullopt;
        return QVariant(qlonglong(number));
    }
    if (tag == kDouble && payload.isDouble())
        return QVariant(payload.toDouble());
    if (tag == kDouble && payload.isString()) {
        const QString word = payload.toString();
        if (word == kNaN)
            return QVariant(std::numeric_limits<double>::quiet_NaN());
        if (word == kInfinity || word == kNegativeInfinity)
            return QVariant(word == kInfinity ? std::numeric_limits<double>::infinity()
                                              : -std::numeric_limits<double>::infinity());
        return std::nullopt;
    }
    if (tag == kString && payload.isString())
        return QVariant(payload.toString());
    if (tag == kData && payload.isString()) {
        // Decoding is strict because Qt otherwise skips characters outside the Base64 alphabet and
        // would return altered bytes. A refused string is not lost: the object is then read as a
        // dictionary holding it as text.
        const auto result = QByteArray::fromBase64Encoding(payload.toString().toLatin1(),
                                                           QByteArray::AbortOnBase64DecodingErrors);
        if (!result)
            return std::nullopt;
        return QVariant(*result);
    }
    if (tag == kArray && payload.isArray()) {
        QVariantList list;
        // Elements go through decode(), so tagged and plain ones may be mixed: {"array": [1,
        // {"string": "a"}]} gives the integer 1 and the text "a".
        for (const QJsonValue &element : payload.toArray()) {
            if (auto decoded = decode(element))
                list.append(std::move(*decoded));
        }
        return QVariant(list);
    }
    if (tag == kDictionary && payload.isObject()) {
        QVariantMap map;
        const QJsonObject members = payload.toObject();
        for (auto it = members.constBegin(); it != members.constEnd(); ++it) {
            if (auto decoded = decode(it.value()))
                map.insert(it.key(), std::move(*decoded));
        }
        return QVariant(map);
    }
    return std::nullopt;
}

// Brings a caller's QVariant to the kept types, or nothing when it holds something else.
std::optional<QVariant> normalized(const QVariant &value)
{
    // The result holds only the seven types encode() can write, at every depth. A type added here
    // needs a case in encode() and decodeTagged() as well, or it would be written as null and be
    // gone after the next read.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        // Widening these integer types to one leaves encode() and the readings a single integer
        // case to handle.
        return QVariant(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong number = value.toULongLong();
        // A number above 9223372036854775807 has no qint64 form and is refused, where a plain
        // conversion would turn it negative.
        if (number > qulonglong(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return QVariant(qlonglong(number));
    }
    case QMetaType::Float:
    case QMetaType::Double:
        return QVariant(value.toDouble());
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return value;
    case QMetaType::QStringList: {
        QVariantList list;
        for (const QString &element : value.toStringList())
            list.append(element);
        return QVariant(list);
    }
    case QMetaType::QVariantList: {
        QVariantList list;
        for (const QVariant &element : value.toList()) {
            // One element that cannot be kept refuses the whole list, at whatever depth it sits,
            // so setObject() never stores a container with parts missing. Maps below follow the
            // same rule.
            auto kept = normalized(element);
            if (!kept)
                return std::nullopt;
            list.append(std::move(*kept));
        }
        return QVariant(list);
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QVariantMap map;
        // toMap() also converts a QVariantHash, so both kinds end as a QVariantMap.
        const QVariantMap source = value.toMap();
        for (auto it = source.constBegin(); it != source.constEnd(); ++it) {
            auto kept = normalized(it.value());
            if (!kept)
                return std::nullopt;
            map.insert(it.key(), std::move(*kept));
        }
        return QVariant(map);
    }
    default:
        return std::nullopt;
    }
}

// Cuts the fraction off toward zero, 2.7 to 2 and -2.7 to -2, and clamps what does not fit. The
// tests must precede the cast, because casting NaN or an out-of-range double to an integer is
// undefined behaviour in C++.
qint64 truncated(double number)
{
    if (std::isnan(number))
        return 0;
    // 2^63 is exactly representable; every double below it converts without overflow.
    constexpr double limit = 9223372036854775808.0;
    if (number >= limit)
        return std::numeric_limits<qint64>::max();
    // Strictly less, unlike the upper test: -2^63 is itself a valid qint64, whereas +2^63 is one
    // more than the largest.
    if (number < -limit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(number);
}

// Surrounding spaces are ignored. " 12 " parses as an integer and gives 12.0, "1.5e3" fails as an
// integer but parses as the double 1500, and "abc" gives nothing, which callers turn into 0.
std::optional<double> numberInString(const QString &text)
{
    bool ok = false;
    const QString trimmed = text.trimmed();
    const qint64 integer = trimmed.toLongLong(&ok);
    if (ok)
        return double(integer);
    const double number = trimmed.toDouble(&ok);
    return ok ? std::optional<double>(number) : std::nullopt;
}

} // namespace

namespace {

// Every store alive in the process, so that one about to read its file first has the others over
// that file write what they hold. Never destroyed: stores may outlive every other static.
struct UserDefaultsRegistry {
    // Held by synchronizeOthersOverTheSameFile() for its whole walk, so it may be held while a
    // store's own mutex is taken. Code holding a store's mutex must therefore not ask for this
    // one, or the two could deadlock.
    std::mutex mutex;
    // Keyed by the path text exactly as given to the constructor; several stores may share one
    // key.
    QMultiHash<QString, UserDefaults *> stores;
};

UserDefaultsRegistry &userDefaultsRegistry()
{
    static auto *registry = new UserDefaultsRegistry;
    return *registry;
}

} // namespace

// Only registers the store. The file is read by the first call through lockLoaded(), and the
// writer thread starts with the first change that may be written.
UserDefaults::UserDefaults(QString filePath, std::chrono::milliseconds quietTime)
    : m_filePath(std::move(filePath))
    , m_quietTime(quietTime)
{
    UserDefaultsRegistry &registry = userDefaultsRegistry();
    std::lock_guard lock(registry.mutex);
    registry.stores.insert(m_filePath, this);
}

UserDefaults::~UserDefaults()
{
    // Written while still registered, so a store opened meanwhile over the file waits for it.
    synchronize();
    {
        UserDefaultsRegistry &registry = userDefaultsRegistry();
        std::lock_guard lock(registry.mutex);
        registry.stores.remove(m_filePath, this);
    }
    {
        // The flag is set under the lock so that the writer cannot miss it between testing its
        // condition and going to sleep.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    // The lock is already released here, as the writer needs it to wake and see m_stopping. A
    // store that never accepted a change to write has no thread to join.
    if (m_writer.joinable())
        m_writer.join();
}

UserDefaults &UserDefaults::standard()
{
    // Built on the first call and destroyed at normal process exit, when the destructor writes
    // whatever is pending.
    static UserDefaults defaults(standardFilePath());
    return defaults;
}

QString UserDefaults::standardFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Tavix Mail/defaults.json");
}

void UserDefaults::loadIfNeeded() const
{
    if (!m_loaded) {
        // Set before reading, so a failed read is not repeated on every access; the outcome stays
        // in m_writable and m_loadProblem. The caller must hold m_mutex.
        m_loaded = true;
        load();
    }
}

std::unique_lock<std::mutex> UserDefaults::lockLoaded() const
{
    std::unique_lock lock(m_mutex);
    if (!m_loaded) {
        // Another store over this file may still hold changes the file lacks. They are written
        // without this store's lock held, as that store may itself be waiting to read.
        lock.unlock();
        const_cast<UserDefaults *>(this)->synchronizeOthersOverTheSameFile();
        lock.lock();
        // Tests m_loaded again, because another thread may have read the file while the lock was
        // released. Reading twice could overwrite changes that thread has made since.
        loadIfNeeded();
    }
    return lock;
}

// The registry stays locked throughout, so a store found here cannot finish its destructor while
// its synchronize() runs: it has to take the same mutex to unregister. This store's m_mutex must
// not be held on entry.
void UserDefaults::synchronizeOthersOverTheSameFile()
{
    UserDefaultsRegistry &registry = userDefaultsRegistry();
    std::lock_guard lock(registry.mutex);
    // Entries with equal keys lie next to each other in a QMultiHash, so the walk starts at the
    // first and stops when the key changes.
    for (auto it = registry.stores.constFind(m_filePath); it != registry.stores.cend() && it.key() == m_filePath; ++it) {
        if (*it != this)
            (*it)->synchronize();
    }
}

void UserDefaults::load() const
{
    const AppSupport::FileContents contents = AppSupport::readFile(m_filePath);
    // A missing file is no problem: the store starts empty and writable, and the first change
    // creates the file.
    if (!contents.exists)
        return;

    QString reason = contents.problem;
    if (contents.bytes) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(*contents.bytes, &error);
        if (error.error != QJsonParseError::NoError) {
            reason = QStringLiteral("it is not valid JSON: %1 at byte %2").arg(error.errorString()).arg(error.offset);
        } else if (!document.isObject()) {
            reason = QStringLiteral("it holds no settings object");
        } else {
            const QJsonObject object = document.object();
            for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
                // A setting whose value is null is left out, so its key counts as missing.
                if (auto value = decode(it.value()))
                    m_values.insert(it.key(), std::move(*value));
            }
            return;
        }
    }

    // Like the application's other files, one that cannot be read stays exactly as it is until a
    // person repairs or removes it: settings start from their defaults, and changes made now are
    // kept for this run only.
    m_writable = false;
    m_loadProblem = unreadableSentence;
    // The precise reason goes to the log only; callers of loadProblem() get the fixed sentence.
    qCWarning(defaultsLog).noquote() << "settings file" << m_filePath << "left unchanged:" << reason;
}

// Runs without the lock, so it may use only its argument and m_filePath, which is const. Reading
// m_values here would race with store().
bool UserDefaults::persist(const QHash<QString, QVariant> &values) const
{
    QJsonObject object;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        object.insert(it.key(), encode(it.value()));
    // QJsonObject keeps its keys sorted, so the file's order does not depend on the hash's.
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);

    try {
        // Owner-only from its creation, so no setting is ever readable by others.
        AppSupport::ensureOwnerOnlyFolder(QFileInfo(m_filePath).absolutePath());
    } catch (const FileError &) {
        // A missing folder fails the write below; in one left wider the file is still 0600.
    }
    try {
        AppSupport::writeProtectedFile(bytes, m_filePath);
    } catch (const FileError &) {
        // The failure becomes a return value because persist() also runs on the writer thread and
        // in the destructor, where an escaping exception would end the process.
        return false;
    }
    return true;
}

// Every change ends here, a removal being an invalid value. The map is updated before the file's
// state is considered, so a change counts for this run even when false is returned.
bool UserDefaults::store(const QString &key, QVariant value)
{
    std::unique_lock lock = lockLoaded();
    if (value.isValid())
        m_values.insert(key, std::move(value));
    else if (!m_values.remove(key))
        return m_writable && !m_lastWriteFailed; // nothing to remove, nothing to write
    if (!m_writable)
        return false;
    const SteadyClock::time_point now = SteadyClock::now();
    // Equal counters mean that no change was waiting, so this one opens a new burst and starts the
    // clock for the longest delay. Later changes in the burst move only m_lastChange.
    if (m_changeGeneration == m_snapshotGeneration)
        m_firstUnwrittenChange = now;
    m_lastChange = now;
    ++m_changeGeneration;
    // Tested under the lock, so two threads making the first change at once still start one
    // writer.
    if (!m_writer.joinable())
        m_writer = std::thread([this] { runWriter(); });
    m_changed.notify_all();
    // Tells how the latest finished write went, not this change's own, which is still to come.
    // synchronize() gives the outcome after waiting.
    return !m_lastWriteFailed;
}

void UserDefaults::runWriter()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        // The condition is tested before sleeping, so a change made before the thread got this far
        // is not missed.
        m_changed.wait(lock, [this] { return m_stopping || m_changeGeneration > m_snapshotGeneration; });
        // Returning without writing loses nothing, as the destructor calls synchronize() before it
        // sets m_stopping.
        if (m_stopping)
            return;
        // The burst has ended once the settings stay unchanged for the quiet time; a stream of
        // changes that never pauses is still written every longestWriteDelay (or quiet time, when
        // a test asked for a longer one).
        while (!m_stopping && m_changeGeneration > m_snapshotGeneration) {
            // With 20 ms of quiet and a 200 ms cap, take changes every 10 ms from time 0. After
            // the one at 100 the write is due at min(120, 200) = 120, but the next change moves it
            // on; after the one at 190 it is due at min(210, 200) = 200, and the cap decides.
            const SteadyClock::time_point due = std::min(
                m_lastChange + m_quietTime, m_firstUnwrittenChange + std::max(longestWriteDelay, m_quietTime));
            if (SteadyClock::now() >= due)
                break;
            // A new change wakes this wait early, and the loop then works out the due time afresh
            // from the moved m_lastChange.
            m_changed.wait_until(lock, due);
        }
        if (m_stopping)
            return;
        // A synchronize() on another thread may be writing, or may already have taken the burst.
        // Waiting and going round the outer loop keeps two writes from overlapping and avoids a
        // needless second one.
        if (m_writing)
            m_written.wait(lock, [this] { return !m_writing; });
        else if (m_changeGeneration > m_snapshotGeneration)
            writeNow(lock);
    }
}

void UserDefaults::writeNow(std::unique_lock<std::mutex> &lock)
{
    // Set before the lock is released, since this flag is what keeps the writer and synchronize()
    // from starting another write meanwhile. Callers must have found it false.
    m_writing = true;
    const quint64 generation = m_changeGeneration;
    // Advanced before unlocking, so a change made during the write counts as new. If change 7 is
    // being written and change 8 arrives, 8 > 7 sends the writer round again.
    m_snapshotGeneration = generation;
    // A shallow copy: encoding and writing happen without the lock, so readers and writers of
    // settings never wait for the disk.
    const QHash<QString, QVariant> values = m_values;
    lock.unlock();
    const bool written = persist(values);
    lock.lock();
    ++m_writeCount;
    m_lastWriteFailed = !written;
    // Records the generation that was copied, not the current one, which may have moved on. It
    // advances after a failure too; otherwise the loop in synchronize() would retry forever on a
    // full disk.
    m_writtenGeneration = generation;
    m_writing = false;
    m_written.notify_all();
}

bool UserDefaults::synchronize()
{
    // Takes the plain lock rather than lockLoaded(), so that it never triggers a read. Going
    // through lockLoaded() would lead back to synchronizeOthersOverTheSameFile(), which calls this
    // function with the registry locked.
    std::unique_lock lock(m_mutex);
    if (!m_loaded)
        return m_writable; // nothing was read, so nothing was changed
    if (!m_writable)
        return false;
    // The target is fixed on entry, so changes other threads keep making cannot hold the caller
    // here indefinitely.
    const quint64 needed = m_changeGeneration;
    while (m_writtenGeneration < needed) {
        // A write under way may hold older values. If change 8 is needed and the running write
        // holds 7, the loop waits for it, finds 7 < 8 and then writes once itself.
        if (m_writing)
            m_written.wait(lock, [this] { return !m_writing; });
        else
            writeNow(lock);
    }
    return !m_lastWriteFailed;
}

quint64 UserDefaults::writeCountForTests() const
{
    std::lock_guard lock(m_mutex);
    return m_writeCount;
}

QVariant UserDefaults::object(const QString &key) const
{
    const std::unique_lock lock = lockLoaded();
    // The value is copied out while the lock is held, so the typed readings below can examine it
    // without locking.
    return m_values.value(key);
}

bool UserDefaults::contains(const QString &key) const
{
    const std::unique_lock lock = lockLoaded();
    return m_values.contains(key);
}

void UserDefaults::reloadForTests()
{
    // Must come before the lock, as synchronize() takes the same mutex, and before the values are
    // cleared, or pending changes would be lost.
    synchronize();
    std::lock_guard lock(m_mutex);
    m_loaded = false;
    // Gives a file that could not be read earlier another chance; the next load() clears the flag
    // again if it still fails.
    m_writable = true;
    m_loadProblem.clear();
    m_values.clear();
}

QString UserDefaults::loadProblem() const
{
    const std::unique_lock lock = lockLoaded();
    return m_loadProblem;
}

bool UserDefaults::set(const QString &key, bool value)
{
    return store(key, QVariant(value));
}

bool UserDefaults::set(const QString &key, int value)
{
    // Widened here because this path skips normalized(), and object() promises qlonglong for
    // integers.
    return store(key, QVariant(qlonglong(value)));
}

bool UserDefaults::set(const QString &key, qint64 value)
{
    return store(key, QVariant(qlonglong(value)));
}

bool UserDefaults::set(const QString &key, double value)
{
    return store(key, QVariant(value));
}

bool UserDefaults::set(const QString &key, const QString &value)
{
    return store(key, QVariant(value));
}

bool UserDefaults::set(const QString &key, const char *utf8)
{
    // A null pointer gives a null QString, which is still a valid QVariant, so the key is stored
    // as empty text and not removed.
    return store(key, QVariant(QString::fromUtf8(utf8)));
}

bool UserDefaults::set(const QString &key, const QByteArray &data)
{
    return store(key, QVariant(data));
}

bool UserDefaults::set(const QString &key, const QStringList &value)
{
    // Containers go through setObject() because their elements need normalizing; the scalar
    // overloads already hold a kept type and call store() directly.
    return setObject(key, QVariant(value));
}

bool UserDefaults::set(const QString &key, const QVariantList &value)
{
    return setObject(key, QVariant(value));
}

bool UserDefaults::set(const QString &key, const QVariantMap &value)
{
    return setObject(key, QVariant(value));
}

bool UserDefaults::setObject(const QString &key, const QVariant &value)
{
    if (!value.isValid() || value.typeId() == QMetaType::Nullptr)
        return remove(key);
    auto kept = normalized(value);
    // Returns before store() is reached, so the key keeps its earlier value.
    if (!kept)
        return false;
    return store(key, std::move(*kept));
}

bool UserDefaults::remove(const QString &key)
{
    return store(key, QVariant());
}

bool UserDefaults::boolValue(const QString &key) const
{
    const QVariant value = object(key);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong:
        return value.toLongLong() != 0;
    case QMetaType::Double:
        return value.toDouble() != 0;
    case QMetaType::QString: {
        const QString text = value.toString().trimmed();
        if (text.compare(u"YES", Qt::CaseInsensitive) == 0 || text.compare(u"true", Qt::CaseInsensitive) == 0)
            return true;
        if (text.compare(u"NO", Qt::CaseInsensitive) == 0 || text.compare(u"false", Qt::CaseInsensitive) == 0)
            return false;
        bool ok = false;
        // Only integer text counts here: "2" is true, but "1.5" does not parse and is false,
        // although a stored double 1.5 is true.
        const qint64 number = text.toLongLong(&ok);
        return ok && number != 0;
    }
    default:
        return false;
    }
}

qint64 UserDefaults::integerValue(const QString &key) const
{
    const QVariant value = object(key);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Double:
        return truncated(value.toDouble());
    case QMetaType::QString: {
        bool ok = false;
        // Integers are tried first to keep all their digits: "9007199254740993" would come out as
        // 9007199254740992 by way of a double.
        const qint64 integer = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return integer;
        // Reached by text such as "12.9", which gives 12, and "1e30", which is clamped to the
        // largest qint64.
        return truncated(numberInString(value.toString()).value_or(0));
    }
    default:
        return 0;
    }
}

double UserDefaults::doubleValue(const QString &key) const
{
    const QVariant value = object(key);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::LongLong:
        // Integers beyond 2^53 may be rounded to the nearest double.
        return double(value.toLongLong());
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString:
        return numberInString(value.toString()).value_or(0);
    default:
        return 0;
    }
}

std::optional<qint64> UserDefaults::exactIntegerValue(const QString &key) const
{
    const QVariant value = object(key);
    if (value.typeId() == QMetaType::LongLong)
        return value.toLongLong();
    if (value.typeId() == QMetaType::Double) {
        const double number = value.toDouble();
        // The bounds differ on purpose: -2^63 fits a qint64 and 2^63 does not. So 3.0 gives 3,
        // while 3.5, NaN and the infinities give nothing, and the cast below is always in range.
        if (std::isfinite(number) && std::trunc(number) == number && number >= -9223372036854775808.0
            && number < 9223372036854775808.0)
            return static_cast<qint64>(number);
    }
    return std::nullopt;
}

std::optional<QString> UserDefaults::stringValue(const QString &key) const
{
    const QVariant value = object(key);
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::LongLong:
        return QString::number(value.toLongLong());
    case QMetaType::Double:
        // Uses the fewest digits that read back as the same double, so 0.1 gives "0.1" and 5.0
        // gives "5".
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    default:
        return std::nullopt;
    }
}

std::optional<QByteArray> UserDefaults::dataValue(const QString &key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

std::optional<QVariantList> UserDefaults::arrayValue(const QString &key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return value.toList();
}

std::optional<QStringList> UserDefaults::stringArrayValue(const QString &key) const
{
    const auto array = arrayValue(key);
    if (!array)
        return std::nullopt;
    QStringList strings;
    strings.reserve(array->size());
    for (const QVariant &element : *array) {
        // One element of another type refuses the whole array, so no shortened list is returned.
        // An empty array gives an empty list, which is distinct from nothing.
        if (element.typeId() != QMetaType::QString)
            return std::nullopt;
        strings.append(element.toString());
    }
    return strings;
}

std::optional<QVariantMap> UserDefaults::dictionaryValue(const QString &key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value.toMap();
}

} // namespace tavix
