// The journal's writer: only the latest of what it is handed is written, a write is never queued
// behind stale ones, and a generation is written once a snapshot of it or a later one is on disk.
#include "services/actions/JournalWriter.h"

#include "platform/FileError.h"

#include <gmock/gmock.h>

#include <QUuid>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace journal_writer_test {

using namespace tavix;

namespace {

QList<MailMutation> journalOf(qsizetype entries)
{
    QList<MailMutation> journal;
    for (qsizetype i = 0; i < entries; ++i)
        journal.append(MailMutation{QUuid::createUuid(), QUuid(), QStringLiteral("m%1").arg(i),
                                    MailMutationKind::Seen{true}, 0});
    return journal;
}

// A save that waits for the test's word before it ends, and keeps what it was given.
struct GatedSave {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    QList<qsizetype> sizes; // the size of each journal saved, in order
    std::atomic<int> started{0};

    JournalWriter::Save save()
    {
        return [this](const QList<MailMutation> &journal) {
            ++started;
            std::unique_lock guard(mutex);
            changed.wait(guard, [this] { return open; });
            sizes.append(journal.size());
        };
    }
    void release()
    {
        {
            const std::lock_guard guard(mutex);
            open = true;
        }
        changed.notify_all();
    }
};

bool waitFor(const std::function<bool()> &condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

TEST(JournalWriter, SnapshotsHandedOverDuringAWriteCollapseIntoTheLatest)
{
    GatedSave gate;
    {
        JournalWriter writer(gate.save());
        EXPECT_EQ(writer.submit(journalOf(1)), 1u);
        ASSERT_TRUE(waitFor([&] { return gate.started == 1; })); // the first write is under way
        // A burst while the disk is busy: none of these waits in a queue of its own.
        for (qsizetype size = 2; size <= 50; ++size)
            writer.submit(journalOf(size));
        EXPECT_EQ(writer.submittedGeneration(), 50u);
        EXPECT_EQ(writer.writtenGeneration(), 0u);
        gate.release();
        writer.waitUntilWritten(50);
        EXPECT_EQ(writer.writtenGeneration(), 50u);
    }
    // The first, then only the latest: two writes for fifty changes.
    EXPECT_EQ(gate.sizes, (QList<qsizetype>{1, 50}));
}

TEST(JournalWriter, AGenerationIsWrittenOnceALaterSnapshotIsOnDiskAndTheObserverHearsOfIt)
{
    std::vector<quint64> observed;
    std::mutex mutex;
    std::condition_variable heard;
    QList<qsizetype> saved;
    JournalWriter writer([&](const QList<MailMutation> &journal) {
        const std::lock_guard guard(mutex);
        saved.append(journal.size());
    });
    writer.setWriteObserver([&](quint64 generation) {
        const std::lock_guard guard(mutex);
        observed.push_back(generation);
        heard.notify_all();
    });
    writer.waitUntilWritten(0); // nothing asked for: returns at once
    const quint64 first = writer.submit(journalOf(3));
    writer.waitUntilWritten(first);
    const quint64 second = writer.submit(journalOf(4));
    writer.waitUntilWritten(second);
    EXPECT_GE(writer.writtenGeneration(), second);
    std::unique_lock guard(mutex);
    EXPECT_EQ(saved.last(), 4);
    // The observer hears of a write just after its waiters are woken, so the test waits for it.
    ASSERT_TRUE(heard.wait_for(guard, std::chrono::seconds(10),
                               [&] { return !observed.empty() && observed.back() == second; }));
}

TEST(JournalWriter, WhatIsStillWaitingIsWrittenBeforeTheWriterGoes)
{
    GatedSave gate;
    {
        JournalWriter writer(gate.save());
        writer.submit(journalOf(1));
        ASSERT_TRUE(waitFor([&] { return gate.started == 1; }));
        writer.submit(journalOf(7));
        gate.release();
        // Gone before the second write began: it still happens.
    }
    EXPECT_EQ(gate.sizes, (QList<qsizetype>{1, 7}));
}

TEST(JournalWriter, AFailedWriteEndsItsGenerationAndItsSentenceIsToldOnceUntilAWriteSucceeds)
{
    std::mutex mutex;
    std::condition_variable heard;
    std::vector<std::optional<QString>> told;
    std::atomic<int> failuresLeft{0};
    JournalWriter writer([&](const QList<MailMutation> &) {
        if (failuresLeft > 0) {
            --failuresLeft;
            throw FileError(QStringLiteral("/somewhere/pending-mutations.json"),
                            QStringLiteral("No space left on device"));
        }
    });
    writer.setFailureObserver([&](const std::optional<QString> &failure) {
        const std::lock_guard guard(mutex);
        told.push_back(failure);
        heard.notify_all();
    });
    const auto waitForTold = [&](std::size_t count) {
        std::unique_lock guard(mutex);
        return heard.wait_for(guard, std::chrono::seconds(10), [&] { return told.size() >= count; });
    };
    const QString sentence = QStringLiteral("Couldn't save “pending-mutations.json”: No space left on device.");

    // The first good write is told too: it shows that the folder takes files.
    writer.waitUntilWritten(writer.submit(journalOf(1)));
    ASSERT_TRUE(waitForTold(1));
    EXPECT_EQ(writer.failure(), std::nullopt);

    // Three failures in a row: nobody waits for ever, the sentence is told once and kept.
    failuresLeft = 3;
    for (int attempt = 0; attempt < 3; ++attempt)
        writer.waitUntilWritten(writer.submit(journalOf(2)));
    EXPECT_EQ(writer.failure(), sentence);
    ASSERT_TRUE(waitForTold(2));

    // The next good write clears it, and that is told as well.
    writer.waitUntilWritten(writer.submit(journalOf(3)));
    EXPECT_EQ(writer.failure(), std::nullopt);
    ASSERT_TRUE(waitForTold(3));
    const std::lock_guard guard(mutex);
    EXPECT_EQ(told, (std::vector<std::optional<QString>>{std::nullopt, sentence, std::nullopt}));
}

} // namespace journal_writer_test
