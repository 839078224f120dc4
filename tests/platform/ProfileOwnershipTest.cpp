#include "platform/ProfileOwnership.h"

#include "OtherProcesses.h"

#include <gmock/gmock.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

namespace profile_ownership_test {

using tavix::ProfileOwnership;
using Claim = ProfileOwnership::Claim;
using namespace std::chrono_literals;

class ProfileOwnershipTest : public testing::Test {
protected:
    QString lockPath() const { return folder.path() + u'/' + QLatin1String(ProfileOwnership::lockFileName); }

    // Another process holding the profile's lock as an owner does, that answers no one: one that
    // hangs, say. The shell takes the same kind of lock on a descriptor that the program it then
    // becomes keeps, so killing that one process frees the lock.
    std::unique_ptr<QProcess> holdLockElsewhere()
    {
        auto holder = std::make_unique<QProcess>();
        holder->setProcessChannelMode(QProcess::MergedChannels);
        holder->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec 9>>\"$0\" && flock --nonblock 9 && "
                                                                                   "echo held && exec sleep 60"),
                                             lockPath()});
        EXPECT_TRUE(holder->waitForStarted(10000));
        QByteArray output;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (output += holder->readAll()).contains("held"); }, 10000))
            << output.toStdString();
        return holder;
    }

    // A claim on the same folder from another thread, which blocks there while this thread's event
    // loop lets the owner answer.
    Claim claimFromAnotherThread(std::chrono::milliseconds patience)
    {
        std::atomic<bool> done = false;
        Claim claim = Claim::inUse;
        std::thread thread([&, path = folder.path()] {
            ProfileOwnership other(path);
            claim = other.claim(patience);
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 30000));
        thread.join();
        return claim;
    }

    QTemporaryDir folder;
};

TEST_F(ProfileOwnershipTest, ASecondClaimIsHandedToTheOwnerWhichIsAskedToComeForward)
{
    ProfileOwnership owner(folder.path());
    ASSERT_EQ(owner.claim(), Claim::owned);
    EXPECT_TRUE(owner.owns());
    EXPECT_TRUE(QFileInfo::exists(lockPath()));
    QSignalSpy activations(&owner, &ProfileOwnership::activationRequested);

    EXPECT_EQ(claimFromAnotherThread(5s), Claim::handedOver);
    EXPECT_TRUE(activations.count() == 1 || activations.wait(5000));
    EXPECT_EQ(claimFromAnotherThread(5s), Claim::handedOver);
    EXPECT_TRUE(activations.count() == 2 || activations.wait(5000));

    // Another profile is another owner's.
    QTemporaryDir otherFolder;
    ProfileOwnership otherOwner(otherFolder.path());
    EXPECT_EQ(otherOwner.claim(), Claim::owned);
    EXPECT_NE(ProfileOwnership::channelPath(otherFolder.path()), ProfileOwnership::channelPath(folder.path()));
}

// A copy that holds the profile but does not answer (it hangs): the new start says so after its
// patience, rather than waiting for ever or using the profile too. Once that copy is killed, the
// system has dropped its lock and the next start owns the profile.
TEST_F(ProfileOwnershipTest, AnUnansweringHolderKeepsTheProfileUntilItIsKilled)
{
    std::unique_ptr<QProcess> holder = holdLockElsewhere();
    ProfileOwnership ownership(folder.path());
    EXPECT_EQ(ownership.claim(300ms), Claim::inUse);
    EXPECT_FALSE(ownership.owns());
    EXPECT_FALSE(ownership.problem().isEmpty());

    holder->kill(); // SIGKILL: no chance to give anything up
    ASSERT_TRUE(holder->waitForFinished(10000));
    EXPECT_EQ(ownership.claim(300ms), Claim::owned);
    EXPECT_TRUE(ownership.owns());
}

// The owner starts other programs (a browser, a viewer) that may outlive it: they must not carry
// its lock on, or the next start would find the profile taken by a program that never answers.
TEST_F(ProfileOwnershipTest, ProgramsTheOwnerStartsDoNotKeepTheProfile)
{
    auto owner = std::make_unique<ProfileOwnership>(folder.path());
    ASSERT_EQ(owner->claim(), Claim::owned);
    const tavix::test::RunningProgram child;
    ASSERT_TRUE(child.running());
    owner.reset();

    ProfileOwnership next(folder.path());
    EXPECT_EQ(next.claim(300ms), Claim::owned);
}

// A folder where no lock can be made does not keep the program from starting.
TEST_F(ProfileOwnershipTest, AFolderWithoutALockFileIsOwnedUnlocked)
{
    ProfileOwnership ownership(folder.path() + QStringLiteral("/missing"));
    EXPECT_EQ(ownership.claim(300ms), Claim::owned);
    EXPECT_FALSE(ownership.unlockedProblem().isEmpty());
}

} // namespace profile_ownership_test
