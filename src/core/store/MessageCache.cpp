#include "core/store/MessageCache.h"

#include "core/store/AttachmentStore.h"
#include "core/store/JsonRecordStream.h"
#include "core/text/DisplayText.h"
#include "core/base/StoredJson.h"
#include "platform/AppSupport.h"
#include "platform/FileError.h"
#include "platform/UserDefaults.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <deque>

namespace tavix {

namespace MessageCachePolicy {

bool needsTrim(const QList<MailMessage> &messages)
{
    QHash<QUuid, qsizetype> counts;
    for (const MailMessage &message : messages) {
        if (message.folder != MailFolder::mindful && ++counts[message.accountId] > messagesPerAccount)
            return true;
    }
    return false;
}

QList<MailMessage> trim(const QList<MailMessage> &messages, const QSet<QString> &pinnedIds)
{
    QList<MailMessage> result;
    QList<QUuid> accountOrder;
    QHash<QUuid, QList<qsizetype>> positionsByAccount;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const MailMessage &message = messages[i];
        if (message.folder == MailFolder::mindful) {
            result.append(message);
            continue;
        }
        auto it = positionsByAccount.find(message.accountId);
        if (it == positionsByAccount.end()) {
            accountOrder.append(message.accountId);
            it = positionsByAccount.insert(message.accountId, {});
        }
        it->append(i);
    }

    for (const QUuid &account : std::as_const(accountOrder)) {
        QList<qsizetype> pinned;
        QList<qsizetype> others;
        for (const qsizetype i : positionsByAccount.value(account))
            (pinnedIds.contains(messages[i].id) ? pinned : others).append(i);
        std::stable_sort(others.begin(), others.end(),
                         [&](qsizetype a, qsizetype b) { return messages[a].date > messages[b].date; });
        const qsizetype room = std::max<qsizetype>(0, messagesPerAccount - pinned.size());
        for (const qsizetype i : std::as_const(pinned))
            result.append(messages[i]);
        for (qsizetype k = 0; k < std::min(room, others.size()); ++k)
            result.append(messages[others[k]]);
    }
    return result;
}

QSet<QString> evictedIds(const QList<MailMessage> &before, const QList<MailMessage> &after)
{
    QSet<QString> kept;
    kept.reserve(after.size());
    for (const MailMessage &message : after)
        kept.insert(message.id);
    QSet<QString> evicted;
    for (const MailMessage &message : before) {
        if (!kept.contains(message.id))
            evicted.insert(message.id);
    }
    return evicted;
}

TrimPlan planTrim(const QList<MailMessage> &messages, QSet<QString> pinnedIds)
{
    TrimPlan plan{.pinnedIds = std::move(pinnedIds)};
    if (!needsTrim(messages))
        return plan;
    plan.needed = true;
    plan.kept = trim(messages, plan.pinnedIds);
    if (plan.kept.size() == messages.size())
        return plan;
    QSet<QString> kept;
    kept.reserve(plan.kept.size());
    for (const MailMessage &message : std::as_const(plan.kept))
        kept.insert(message.id);
    // A repeated id is dropped once, as a lookup of the evicted ids would find it.
    QSet<QString> evicted;
    for (const MailMessage &message : messages) {
        if (!kept.contains(message.id) && !evicted.contains(message.id)) {
            evicted.insert(message.id);
            plan.evicted.append(message);
        }
    }
    return plan;
}

void purgeAttachments(const MailMessage &message)
{
    for (const MailAttachment &attachment : message.attachments)
        AttachmentStore::deleteAttachment(message.id, attachment.id);
    AttachmentStore::deleteAll(message.id);
}

} // namespace MessageCachePolicy

namespace MessageCache {

namespace {

const QString versionKey = QStringLiteral("tavixmail.textNormalizationVersion");

QString cacheFile()
{
    return AppSupport::filePath(QStringLiteral("messages.json"));
}

} // namespace

MailMessage normalizeStoredTextFields(MailMessage message)
{
    const QString subject = DisplayText::displayText(message.subject, DisplayTextRole::header);
    if (!subject.isEmpty())
        message.subject = subject;
    const QString fromName = DisplayText::displayText(message.fromName, DisplayTextRole::header);
    if (!fromName.isEmpty())
        message.fromName = fromName;
    message.preview = DisplayText::displayText(message.preview, DisplayTextRole::plainText);
    return message;
}

namespace {

// Reads messages.json this many bytes at a time: only the records under way are ever held as
// text or as parsed objects, beside the messages already made.
constexpr qsizetype readChunkSize = 256 * 1024;
// The records are parsed on a few threads while the file is read, in stretches of about this
// many bytes: the parse, not the read, is most of a launch's wait for its first rows. Few and
// small enough that the stretches under way add little to what the messages take.
constexpr qsizetype decodeStretchBytes = 256 * 1024;
constexpr int mostDecoders = 4;

// One stretch of records decoded in order; nothing when any one does not decode.
template <typename Finish>
std::optional<QList<MailMessage>> decodeStretch(const QList<QByteArray> &texts, const Finish &finish)
{
    QList<MailMessage> messages;
    messages.reserve(texts.size());
    try {
        for (const QByteArray &text : texts) {
            QJsonObject record;
            if (!JsonRecordStream::parse(text, &record))
                return std::nullopt;
            messages.append(finish(MailMessage::fromJson(QJsonValue(std::move(record)))));
        }
    } catch (const StoredFormError &) {
        return std::nullopt;
    }
    return messages;
}

// The messages of the records in order, or nothing when the text or any one record does not decode.
template <typename Finish>
std::optional<QList<MailMessage>> readRecords(QIODevice &device, Finish finish)
{
    QList<MailMessage> messages;
    // The addresses and names that many messages repeat (the account's own address in To, the
    // people who write often) are kept once, shared by every message that has them.
    QSet<QString> seenTexts;
    const auto share = [&seenTexts](QString &text) {
        if (text.isEmpty() || text.size() > 256)
            return;
        if (const auto seen = seenTexts.constFind(text); seen != seenTexts.cend())
            text = *seen;
        else
            seenTexts.insert(text);
    };

    // Its own threads: this read itself runs on the shared pool, and must not wait on work queued
    // behind it there.
    QThreadPool decoders;
    decoders.setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, mostDecoders));
    const std::size_t mostUnderWay = std::size_t(decoders.maxThreadCount()) + 1;
    std::deque<QFuture<std::optional<QList<MailMessage>>>> underWay;
    bool undecodable = false;
    const auto keep = [&](std::optional<QList<MailMessage>> stretch) {
        if (!stretch) {
            undecodable = true;
            return;
        }
        for (MailMessage &message : *stretch) {
            share(message.fromName);
            share(message.fromEmail);
            share(message.to);
            share(message.cc);
            messages.append(std::move(message));
        }
    };
    const auto takeOldest = [&] {
        std::optional<QList<MailMessage>> oldest = underWay.front().result();
        underWay.pop_front();
        keep(std::move(oldest));
    };
    QList<QByteArray> stretch;
    qsizetype stretchBytes = 0;
    const auto hand = [&] {
        if (stretch.isEmpty())
            return;
        underWay.push_back(QtConcurrent::run(&decoders, [texts = std::move(stretch), finish] {
            return decodeStretch(texts, finish);
        }));
        stretch = {};
        stretchBytes = 0;
        while (!undecodable && underWay.size() > mostUnderWay)
            takeOldest();
    };

    JsonRecordStream stream;
    QByteArray chunk(readChunkSize, Qt::Uninitialized);
    QByteArray text;
    for (bool reading = true; reading && !undecodable;) {
        switch (stream.nextText(&text)) {
        case JsonRecordStream::Step::record:
            stretchBytes += text.size();
            stretch.append(std::move(text));
            text = QByteArray();
            if (stretchBytes >= decodeStretchBytes)
                hand();
            break;
        case JsonRecordStream::Step::end:
            // A file of one stretch, the usual small one, is decoded here: no thread is started.
            if (underWay.empty()) {
                keep(decodeStretch(stretch, finish));
            } else {
                hand();
                while (!undecodable && !underWay.empty())
                    takeOldest();
            }
            reading = false;
            break;
        case JsonRecordStream::Step::malformed:
            return std::nullopt;
        case JsonRecordStream::Step::needMore: {
            const qint64 count = device.read(chunk.data(), readChunkSize);
            if (count < 0)
                return std::nullopt;
            if (count == 0)
                stream.finish();
            else
                stream.append(QByteArrayView(chunk.constData(), count));
            break;
        }
        }
    }
    if (undecodable)
        return std::nullopt;
    // The list grew by doubling; what it holds stays for the whole run.
    messages.squeeze();
    return messages;
}

// Record by record after an opening "[": the same bytes as encoding the whole array at once,
// without every record held as a JSON object at the same time.
void appendRecord(QByteArray &data, const MailMessage &message)
{
    if (data.size() > 1)
        data += ',';
    data += json::compact(message.toJson());
}

} // namespace

std::optional<QList<MailMessage>> decodeMessages(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readRecords(buffer, [](MailMessage message) { return message; });
}

QByteArray encodeMessages(const QList<MailMessage> &messages)
{
    QByteArray data(1, '[');
    for (const MailMessage &message : messages)
        appendRecord(data, message);
    return data + ']';
}

void save(const QList<MailMessage> &messages)
{
    try {
        write(messages);
    } catch (const FileError &) {
        // The write is atomic, so the previous snapshot stays whole; the next save tries again.
    }
}

void write(const QList<MailMessage> &messages)
{
    // Handed to the file a piece at a time: the text of a large cache is never whole in memory
    // beside the messages it was made from.
    AppSupport::writeProtectedInPieces(cacheFile(), [&messages](const AppSupport::PieceSink &sink) {
        QByteArray piece(1, '[');
        bool first = true;
        for (const MailMessage &message : messages) {
            if (message.folder == MailFolder::mindful)
                continue;
            if (!first)
                piece += ',';
            first = false;
            piece += json::compact(normalizeStoredTextFields(message).toJson());
            if (piece.size() >= readChunkSize) {
                sink(piece);
                piece.resize(0); // keeps its room for the next piece
            }
        }
        piece += ']';
        sink(piece);
    });
}

MessageCacheLoad loadState()
{
    const QString path = cacheFile();
    if (!QFileInfo::exists(path))
        return MessageCacheLoad::empty();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return MessageCacheLoad::unreadable();
    std::optional<QList<MailMessage>> decoded =
        readRecords(file, [](MailMessage message) { return normalizeStoredTextFields(std::move(message)); });
    file.close();
    if (!decoded)
        return MessageCacheLoad::unreadable();

    UserDefaults &defaults = UserDefaults::standard();
    if (defaults.integerValue(versionKey) < textNormalizationVersion) {
        defaults.set(versionKey, textNormalizationVersion);
        save(*decoded);
    }
    return MessageCacheLoad::loaded(std::move(*decoded));
}

void remove(const QUuid &accountId)
{
    MessageCacheLoad load = loadState();
    if (load.kind != MessageCacheLoad::Kind::messages)
        return;
    load.messages.removeIf([&](const MailMessage &message) { return message.accountId == accountId; });
    save(load.messages);
}

} // namespace MessageCache

void MessageCacheSaveQueue::save(QList<MailMessage> messages)
{
    m_queue.enqueue([messages = std::move(messages)] { MessageCache::save(messages); });
}

void MessageCacheSaveQueue::remove(const QUuid &accountId)
{
    m_queue.enqueue([accountId] { MessageCache::remove(accountId); });
}

} // namespace tavix
