/*
 * Keeps four string sets in the user defaults, for VIP senders, muted threads, muted senders and
 * unsubscribed senders. Nothing is cached: each query reads the stored array, and each change to
 * an address reads the set, alters it and writes the whole array back. The two helpers do the
 * conversion, and the namespaces choose the key and whether letter case matters.
 */
#include "services/SenderLists.h"

#include "core/base/TextSemantics.h"
#include "platform/UserDefaults.h"

#include <QStringList>

#include <algorithm>

namespace tavix {

namespace {

// These names are the storage format; renaming one would leave the existing list behind unread.
const QString vipKey = QStringLiteral("tavixmail.vipSenders");
const QString mutedThreadsKey = QStringLiteral("tavixmail.mutedThreads");
const QString mutedSendersKey = QStringLiteral("tavixmail.mutedSenders");
const QString unsubscribedKey = QStringLiteral("tavixmail.unsubscribedSenders");

// With lowerCase, entries that differ only in capitals merge into one; the stored array keeps its
// form until the next write.
QSet<QString> readSet(const QString &key, bool lowerCase)
{
    QSet<QString> set;
    for (const QString &entry : UserDefaults::standard().stringArrayValue(key).value_or(QStringList()))
        set.insert(lowerCase ? text::lowercased(entry) : entry);
    return set;
}

// A QSet has no fixed order, so without sorted the stored array may change order between writes.
void writeSet(const QString &key, const QSet<QString> &set, bool sorted = false)
{
    QStringList list(set.begin(), set.end());
    if (sorted)
        std::sort(list.begin(), list.end());
    UserDefaults::standard().set(key, list);
}

} // namespace

namespace VIPStore {

QSet<QString> all()
{
    return readSet(vipKey, false);
}

bool toggle(const QString &address)
{
    const QString lowered = text::lowercased(address);
    QSet<QString> set = all();
    // remove returns true if the address was there, so the toggle turns it off; false means it was
    // absent and is added below.
    const bool nowVIP = !set.remove(lowered);
    if (nowVIP)
        set.insert(lowered);
    writeSet(vipKey, set);
    return nowVIP;
}

} // namespace VIPStore

namespace MuteThreadStore {

QSet<QString> all()
{
    // Keys are compared exactly as stored, without lower-casing.
    return readSet(mutedThreadsKey, false);
}

// Replaces the whole list, so the caller passes every key that is to stay muted.
void save(const QSet<QString> &conversationKeys)
{
    writeSet(mutedThreadsKey, conversationKeys);
}

} // namespace MuteThreadStore

namespace SenderMuteStore {

QSet<QString> muted()
{
    return readSet(mutedSendersKey, true);
}

void mute(const QString &address)
{
    QSet<QString> set = muted();
    set.insert(text::lowercased(address));
    writeSet(mutedSendersKey, set);
}

} // namespace SenderMuteStore

namespace UnsubscribedSenderStore {

QSet<QString> all()
{
    return readSet(unsubscribedKey, true);
}

void mark(const QString &address)
{
    QSet<QString> set = all();
    set.insert(text::lowercased(address));
    writeSet(unsubscribedKey, set, true);
}

} // namespace UnsubscribedSenderStore
} // namespace tavix
