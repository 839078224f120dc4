#pragma once

// The writer of the change journal's file. The store hands it the whole journal after each change;
// the writer keeps only the latest of what it was handed and writes that, on its own thread, as
// soon as the write before it has ended. So a burst of changes costs a write or two, never a queue
// of snapshots that are stale before they reach the disk, and the time from a change to the file
// that holds it stays within about two writes, whatever the rate of changes.
//
// Each snapshot handed over gets the next generation number; a generation is written once a
// snapshot of that generation or a later one is on disk. The message cache's writer waits for the
// generation the journal had when it took its snapshot of the messages, so a change is always in
// the journal file before (or with) the cache file that shows it, and the replay waits for it too
// before sending anything.

#include "core/model/MailMutation.h"

#include <QList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tavix {

class SerialQueue;

class JournalWriter : public std::enable_shared_from_this<JournalWriter> {
public:
    using Save = std::function<void(const QList<MailMutation> &)>;

    // `save` writes one whole journal (MutationQueueStore::save when none is given).
    explicit JournalWriter(Save save = {});
    // Writes what is still waiting, then ends the writer's thread.
    ~JournalWriter();
    JournalWriter(const JournalWriter &) = delete;
    JournalWriter &operator=(const JournalWriter &) = delete;

    // Any thread: hands over the journal as it stands; returns its generation. Never blocks on a write.
    quint64 submit(QList<MailMutation> snapshot);
    quint64 submittedGeneration() const;
    quint64 writtenGeneration() const;
    // Blocks until the generation is written (at once for one already written, and for 0).
    void waitUntilWritten(quint64 generation) const;
    // Called on the writer's thread after each write with the generation it wrote (measurements).
    void setWriteObserver(std::function<void(quint64 generation)> observer);

private:
    void drain();

    Save m_save;
    mutable std::mutex m_mutex; // guards everything below
    mutable std::condition_variable m_written;
    std::optional<QList<MailMutation>> m_pending;
    quint64 m_pendingGeneration = 0;
    quint64 m_submitted = 0;
    quint64 m_writtenGeneration = 0;
    bool m_drainQueued = false;
    std::function<void(quint64)> m_observer;
    std::unique_ptr<SerialQueue> m_queue; // last: its thread ends before the state above goes
};

} // namespace tavix
