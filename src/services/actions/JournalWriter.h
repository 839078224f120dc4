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
//
// A write that fails (a full disk, a folder made read-only) keeps the previous file and still ends
// its generation, so nothing waits for a disk that may never take it. The writer remembers the
// failure's sentence until a write succeeds, and tells its owner each time that changes; the owner
// shows it and hands the journal over again until it is on disk.

#include "core/model/MailMutation.h"

#include <QList>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tavix {

class SerialQueue;

class JournalWriter : public std::enable_shared_from_this<JournalWriter> {
public:
    // Writes one whole journal; throws FileError when the file could not be written.
    using Save = std::function<void(const QList<MailMutation> &)>;
    // The sentence of the latest write's failure, or nothing once a write succeeded.
    using FailureObserver = std::function<void(const std::optional<QString> &failure)>;

    // `save` writes one whole journal (MutationQueueStore::write when none is given).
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
    // Called on the writer's thread after the first write, and after each later one whose outcome
    // differs from the one before (a failure, another failure's sentence, a success). Empty to stop.
    void setFailureObserver(FailureObserver observer);
    // The sentence of the latest write's failure ("Couldn't save …"); nothing after a good write.
    std::optional<QString> failure() const;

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
    std::optional<QString> m_failure;
    bool m_failureKnown = false;
    FailureObserver m_failureObserver;
    std::unique_ptr<SerialQueue> m_queue; // last: its thread ends before the state above goes
};

} // namespace tavix
