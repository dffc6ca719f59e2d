/*
 * Exercises a critical section with exclusive and shared claims, two spin locks and the scope
 * guards over them. Claims belong to threads, so Holder parks one on a thread of its own and
 * TryLockOnOtherThread probes from a fresh thread. Tests that need a thread to be queued on the
 * critical section poll GetWaitingCount before going on, so their order comes from the lock's own
 * state and not from sleeps. Results that helper threads leave in plain variables are read after
 * join, while flags read during the run are atomic.
 */
#include "engine/kernel/Lock.h"
#include "engine/kernel/Event.h"
#include "tests/support/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace Keystone::Test
{

namespace
{

// Holds a lock on a thread of its own until told to let go.
class Holder
{
public:
    enum class Kind
    {
        Exclusive,
        Shared
    };

    // Returns once the new thread has its claim, so a test can count on the lock being held from
    // the next line on. It blocks for as long as the claim cannot be granted.
    Holder(ICriticalSection& lock, Kind kind) : m_Lock(lock), m_Kind(kind)
    {
        m_Thread = std::thread(
            [this]
            {
                m_Kind == Kind::Exclusive ? m_Lock.Lock() : m_Lock.ReadLock();
                m_Held.Set();
                // The thread parks here because the claim has to be given back by the thread that
                // took it; an unlock from elsewhere is ignored.
                m_Release.Wait(kWaitInfinite);
                m_Kind == Kind::Exclusive ? m_Lock.Unlock() : m_Lock.ReadUnlock();
            });
        m_Held.Wait(kWaitInfinite);
    }

    // Covers tests that leave early through a failed ASSERT: destroying a std::thread that is
    // still joinable would end the process. The Holder must be declared after its lock, so that it
    // goes first.
    ~Holder() { Release(); }

    void Release()
    {
        // After the join the thread is no longer joinable, so the destructor does nothing when a
        // test has already called Release.
        if (m_Thread.joinable())
        {
            m_Release.Set();
            m_Thread.join();
        }
    }

private:
    ICriticalSection& m_Lock;
    Kind m_Kind;
    AutoEvent m_Held;
    // May be set before the thread reaches its Wait, so the signal has to last until then.
    AutoEvent m_Release;
    // Started in the constructor body, when the lock reference, the kind and both events already
    // exist, because the thread uses them through this.
    std::thread m_Thread;
};

// Tells whether a thread without any claim can get the exclusive lock within the given time. A
// lock that was taken is released on that same thread, so the probe leaves no hold behind.
bool TryLockOnOtherThread(ICriticalSection& lock, uint32_t milliseconds)
{
    bool taken = false;
    std::thread(
        [&]
        {
            taken = lock.TryLock(milliseconds);
            if (taken)
            {
                lock.Unlock();
            }
        })
        .join();
    // The join above orders the thread's write before this read, so a plain bool is enough.
    return taken;
}

} // namespace

TEST(CriticalSection, HolderMayRelockAndOnlyTheLastUnlockFreesIt)
{
    ICriticalSection lock;
    lock.Lock();
    lock.Lock();
    // A successful TryLock by the owner adds a level just as Lock does, bringing the count to 3.
    // It is an ASSERT because the three unlocks below rely on that third level.
    ASSERT_TRUE(lock.TryLock(0));
    EXPECT_EQ(lock.GetLockCount(), 3);
    EXPECT_EQ(lock.GetOwner(), CurrentThreadId());

    lock.Unlock();
    lock.Unlock();
    // Two of the three levels are gone and one is left, so the lock still shuts other threads out.
    EXPECT_TRUE(lock.IsLockedByCurrentThread());
    EXPECT_FALSE(TryLockOnOtherThread(lock, 0));

    lock.Unlock();
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_EQ(lock.GetOwner(), 0u);
    EXPECT_TRUE(TryLockOnOtherThread(lock, 0));
}

TEST(CriticalSection, ImmediateTryLockFailsAgainstAnotherThreadsHoldWithoutChangingCounts)
{
    for (Holder::Kind kind : {Holder::Kind::Exclusive, Holder::Kind::Shared})
    {
        SCOPED_TRACE(kind == Holder::Kind::Exclusive ? "exclusive" : "shared");
        ICriticalSection lock;
        Holder holder(lock, kind);
        // Read before the attempt instead of written as fixed numbers, because the two kinds of
        // hold show up in different counters.
        const int32_t lockCount = lock.GetLockCount();
        const int32_t sharedCount = lock.GetSharedCount();

        EXPECT_FALSE(lock.TryLock(0));
        EXPECT_EQ(lock.GetLockCount(), lockCount);
        EXPECT_EQ(lock.GetSharedCount(), sharedCount);
        EXPECT_FALSE(lock.IsLockedByCurrentThread());

        // Release joins the holder's thread, so the claim is gone when it returns and the single
        // attempt below needs no wait.
        holder.Release();
        ASSERT_TRUE(lock.TryLock(0));
        lock.Unlock();
    }
}

// The main thread holds one claim of each kind, so a stray Unlock or ReadUnlock that got through
// would show as a count of 0 instead of 1.
TEST(CriticalSection, UnlockByAThreadThatDoesNotHoldTheLockChangesNothing)
{
    ICriticalSection lock;
    lock.Lock();
    lock.ReadLock();
    std::thread(
        [&]
        {
            lock.Unlock();
            lock.ReadUnlock();
        })
        .join();
    EXPECT_TRUE(lock.IsLockedByCurrentThread());
    EXPECT_EQ(lock.GetLockCount(), 1);
    EXPECT_EQ(lock.GetSharedCount(), 1);
    lock.ReadUnlock();
    lock.Unlock();
    EXPECT_EQ(lock.GetSharedCount(), 0);
    EXPECT_FALSE(lock.IsLocked());
}

TEST(CriticalSection, HolderTakesSharedClaimsFreelyAndKeepsThemAfterUnlocking)
{
    ICriticalSection lock;
    lock.Lock();
    // The owner may add shared claims without waiting for its own exclusive hold. Unlocking the
    // exclusive level first then works as a downgrade: the two claims remain.
    lock.ReadLock();
    lock.ReadLock();
    EXPECT_EQ(lock.GetOwnSharedCount(), 2);
    lock.Unlock();

    // Still a reader: writers are kept out, other readers are not.
    EXPECT_FALSE(TryLockOnOtherThread(lock, 0));
    // There is no expectation here: if the second reader were kept out, the join would hang.
    std::thread(
        [&]
        {
            lock.ReadLock();
            lock.ReadUnlock();
        })
        .join();

    lock.ReadUnlock();
    lock.ReadUnlock();
    EXPECT_TRUE(TryLockOnOtherThread(lock, 0));
}

TEST(CriticalSection, ReaderWhoseClaimsAreTheOnlyOnesTakesTheExclusiveLockAtOnce)
{
    ICriticalSection lock;
    lock.ReadLock();
    lock.ReadLock();
    // The thread's own two claims do not stand in its way, and there is no other reader to wait
    // for.
    lock.Lock();
    EXPECT_TRUE(lock.IsLockedByCurrentThread());
    EXPECT_EQ(lock.GetOwnSharedCount(), 2);
    lock.UpgradeLock(); // turns one of the claims into another level of the hold
    EXPECT_EQ(lock.GetLockCount(), 2);
    EXPECT_EQ(lock.GetOwnSharedCount(), 1);
    // The upgrade moved one claim over: lock count 1 became 2 and own shared count 2 became 1.
    // That is why two Unlocks and one ReadUnlock follow.
    lock.Unlock();
    lock.Unlock();
    lock.ReadUnlock();
    EXPECT_EQ(lock.GetSharedCount(), 0);
    EXPECT_TRUE(TryLockOnOtherThread(lock, 0));
}

TEST(CriticalSection, ReaderAskingForTheExclusiveLockWaitsForOtherReaders)
{
    ICriticalSection lock;
    Holder otherReader(lock, Holder::Kind::Shared);
    std::atomic<bool> otherReaderGone{false};
    std::atomic<bool> upgraded{false};
    bool otherGoneWhenUpgraded = false;

    std::thread upgrader(
        [&]
        {
            lock.ReadLock();
            // The upgrade uses up the claim taken above, so one Unlock gives back everything; a
            // ReadUnlock as well would be one too many. The shared count of 0 at the end confirms
            // it.
            lock.UpgradeLock();
            otherGoneWhenUpgraded = otherReaderGone.load();
            upgraded = true;
            lock.Unlock();
        });

    // Until the upgrader is known to be queued, finding upgraded still false would prove nothing,
    // as the thread might not have started.
    WaitUntil([&] { return lock.GetWaitingCount() == 1; });
    EXPECT_FALSE(upgraded.load());
    EXPECT_FALSE(lock.IsLocked());

    // Raised before the release, so an upgrade that rightly waited must read true. One that went
    // through while the other reader was still in would have stored false.
    otherReaderGone = true;
    otherReader.Release();
    upgrader.join();
    EXPECT_TRUE(otherGoneWhenUpgraded);
    EXPECT_EQ(lock.GetSharedCount(), 0);
    EXPECT_FALSE(lock.IsLocked());
}

TEST(CriticalSection, SharedClaimWaitsForTheWriterAndThenIsShared)
{
    ICriticalSection lock;
    lock.Lock();
    AutoEvent claimed;
    AutoEvent release;
    std::thread reader(
        [&]
        {
            lock.ReadLock();
            claimed.Set();
            release.Wait(kWaitInfinite);
            lock.ReadUnlock();
        });

    // The reader is now queued behind the exclusive hold. A claim that is still waiting must not
    // be counted as shared yet, hence the 0 below.
    WaitUntil([&] { return lock.GetWaitingCount() == 1; });
    EXPECT_EQ(lock.GetSharedCount(), 0);
    lock.Unlock();
    claimed.Wait(kWaitInfinite);

    // The waiting claim became a shared claim: a second reader gets in, a writer does not.
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_EQ(lock.GetSharedCount(), 1);
    // Main takes and drops a claim while the reader still holds its own, which would block if the
    // first claim had turned out exclusive.
    lock.ReadLock();
    lock.ReadUnlock();
    EXPECT_FALSE(TryLockOnOtherThread(lock, 0));

    release.Set();
    reader.join();
    EXPECT_TRUE(lock.TryLock(0));
    lock.Unlock();
}

TEST(CriticalSection, NewReadersQueueBehindAWaitingWriterButNestedClaimsDoNot)
{
    ICriticalSection lock;
    std::mutex orderMutex;
    std::vector<std::string> order;
    // Three threads append to the list, so the push needs a mutex of its own: the readers record
    // under shared claims, which do not shut each other out.
    auto record = [&](const char* what)
    {
        std::lock_guard<std::mutex> guard(orderMutex);
        order.push_back(what);
    };

    AutoEvent firstHasClaim;
    AutoEvent nestClaim;
    AutoEvent nested;
    AutoEvent releaseFirst;
    std::thread first(
        [&]
        {
            lock.ReadLock();
            firstHasClaim.Set();
            nestClaim.Wait(kWaitInfinite);
            lock.ReadLock(); // must not queue behind the writer that waits for this very thread
            nested.Set();
            releaseFirst.Wait(kWaitInfinite);
            // Recorded before the claims are dropped, so the writer cannot get its entry in first.
            record("first reader done");
            lock.ReadUnlock();
            lock.ReadUnlock();
        });
    firstHasClaim.Wait(kWaitInfinite);

    std::thread writer(
        [&]
        {
            lock.Lock();
            record("writer");
            lock.Unlock();
        });
    // The writer must be queued before the late reader starts; otherwise the reader could walk
    // straight in and the order would be left to chance.
    WaitUntil([&] { return lock.GetWaitingCount() == 1; });

    std::thread lateReader(
        [&]
        {
            lock.ReadLock();
            record("late reader");
            lock.ReadUnlock();
        });
    // The count covers waiting readers as well as writers: the writer and the late reader make 2.
    WaitUntil([&] { return lock.GetWaitingCount() == 2; });

    // The first reader asks for its second claim while the writer waits for its first one. If that
    // request queued behind the writer, each would wait for the other and the test would hang.
    nestClaim.Set();
    nested.Wait(kWaitInfinite);
    releaseFirst.Set();
    first.join();
    writer.join();
    lateReader.join();

    EXPECT_EQ(order, (std::vector<std::string>{"first reader done", "writer", "late reader"}));
}

TEST(CriticalSection, TwoReadersUpgradingAtOnceBothGetTheLockInTurn)
{
    ICriticalSection lock;
    // Holds both threads until each has its shared claim. From there each upgrade finds the
    // other's claim in the way, and a lock that simply waited for all other readers would
    // deadlock.
    std::latch bothClaimed(2);
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    int writes = 0;

    auto upgrade = [&]
    {
        lock.ReadLock();
        bothClaimed.arrive_and_wait();
        lock.UpgradeLock();
        // fetch_add gives the value before the addition, so anything but 0 means the other thread
        // is inside too.
        if (inside.fetch_add(1) != 0)
        {
            ++overlaps;
        }
        // A plain int, guarded by the exclusive lock alone.
        ++writes;
        inside.fetch_sub(1);
        lock.Unlock();
    };
    RunOnThreads(2, [&](int) { upgrade(); });

    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(lock.GetSharedCount(), 0);
    EXPECT_FALSE(lock.IsLocked());
}

TEST(CriticalSection, TimedTryLockGetsTheLockWhenItIsReleasedInTime)
{
    ICriticalSection lock;
    Holder holder(lock, Holder::Kind::Exclusive);
    bool taken = false;
    std::thread trier(
        [&]
        {
            // One below kWaitInfinite, so this is the timed wait and not the endless one. The test
            // relies on it being long enough to outlast the release.
            taken = lock.TryLock(kWaitInfinite - 1);
            if (taken)
            {
                lock.Unlock();
            }
        });
    WaitUntil([&] { return lock.GetWaitingCount() == 1; });
    holder.Release();
    trier.join();
    EXPECT_TRUE(taken);
}

TEST(CriticalSection, TimedTryLockThatGivesUpLetsHeldBackReadersOn)
{
    ICriticalSection lock;
    Holder reader(lock, Holder::Kind::Shared);
    // The reader stays in throughout, so the wait of one millisecond has to run out.
    EXPECT_FALSE(lock.TryLock(1));
    EXPECT_FALSE(lock.IsLocked());
    // An attempt that gave up must leave the queue. A writer still counted as waiting would hold
    // back new readers, and the thread below would hang.
    EXPECT_EQ(lock.GetWaitingCount(), 0);
    // No writer is waiting any more, so a fresh reader goes straight in.
    std::thread(
        [&]
        {
            lock.ReadLock();
            lock.ReadUnlock();
        })
        .join();
}

TEST(CriticalSection, ReadersAndWritersNeverOverlapUnderLoad)
{
    ICriticalSection lock;
    std::atomic<int> readersInside{0};
    std::atomic<int> writersInside{0};
    std::atomic<int> violations{0};
    long long plainData = 0; // written only under the exclusive lock, so a sanitizer sees any slip
    constexpr int kThreads = 6;
    constexpr int kRounds = 1500;

    auto write = [&]
    {
        // Each side raises its own counter before it looks at the other's, so when a reader and a
        // writer overlap at least one of them sees it. Checking first would let both miss each
        // other.
        if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0)
        {
            ++violations;
        }
        ++plainData;
        writersInside.fetch_sub(1);
    };
    auto read = [&]
    {
        readersInside.fetch_add(1);
        if (writersInside.load() != 0)
        {
            ++violations;
        }
        // The volatile copy keeps the compiler from dropping the read, so a race on plainData
        // stays visible to a sanitizer.
        volatile long long seen = plainData;
        (void)seen;
        readersInside.fetch_sub(1);
    };

    RunOnThreads(kThreads,
                 [&](int t)
                 {
                     // Seeded by thread number, so a thread draws the same series of operations on
                     // each run, though the interleaving still varies.
                     std::minstd_rand random(static_cast<unsigned>(t + 1));
                     for (int i = 0; i < kRounds; ++i)
                     {
                         switch (random() % 5)
                         {
                             case 0:
                                 lock.Lock();
                                 write();
                                 // Nests a second level and a shared claim inside the hold, so the
                                 // counts are worked while other threads queue.
                                 lock.Lock();
                                 lock.ReadLock();
                                 lock.ReadUnlock();
                                 lock.Unlock();
                                 lock.Unlock();
                                 break;
                             case 1:
                                 lock.ReadLock();
                                 read();
                                 // Several threads can reach this at once, each with a shared
                                 // claim. read has already lowered readersInside, so write must
                                 // find it at 0 once the upgrade is granted.
                                 lock.UpgradeLock();
                                 write();
                                 lock.Unlock();
                                 break;
                             case 2:
                                 // A failed attempt is no error; the round then does nothing.
                                 if (lock.TryLock(0))
                                 {
                                     write();
                                     lock.Unlock();
                                 }
                                 break;
                             // Values 3 and 4 both land here, so about two rounds in five just
                             // read, with a nested claim that must not stall behind a waiting
                             // writer.
                             default:
                                 lock.ReadLock();
                                 read();
                                 lock.ReadLock();
                                 read();
                                 lock.ReadUnlock();
                                 lock.ReadUnlock();
                                 break;
                         }
                     }
                 });
    EXPECT_EQ(violations.load(), 0);
    // Makes sure that writes took place at all; without them no violations would mean little.
    EXPECT_GT(plainData, 0);
    EXPECT_EQ(lock.GetSharedCount(), 0);
    EXPECT_FALSE(lock.IsLocked());
}

TEST(CriticalSection, ScopedGuardsReleaseOnLeavingTheScope)
{
    ICriticalSection lock;
    {
        Keystone::ScopedLock exclusive(lock);
        // Destroyed before the exclusive guard, so the shared claim goes first and both counts
        // must end at 0.
        Keystone::ScopedReadLock shared(lock);
        EXPECT_TRUE(lock.IsLockedByCurrentThread());
        EXPECT_EQ(lock.GetSharedCount(), 1);
    }
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_EQ(lock.GetSharedCount(), 0);
}

TEST(SpinLock, TryLockIsOneAttemptAndTheLockIsNotRecursive)
{
    SpinLock lock;
    EXPECT_FALSE(lock.IsLocked());
    ASSERT_TRUE(lock.TryLock());
    EXPECT_TRUE(lock.IsLocked());
    // The holder's own second attempt fails like a stranger's would.
    EXPECT_FALSE(lock.TryLock());
    lock.Unlock();
    EXPECT_FALSE(lock.IsLocked());
    lock.Unlock(); // an unmatched unlock leaves the lock usable
    EXPECT_TRUE(lock.TryLock());
    lock.Unlock();
}

TEST(SpinLock, ThreadsTakeTurns)
{
    SpinLock lock;
    // Not atomic, so two threads inside at once could lose an increment and the sum would fall
    // short of 20000.
    long long counter = 0;
    RunOnThreads(4,
                 [&](int)
                 {
                     for (int i = 0; i < 5000; ++i)
                     {
                         lock.Lock();
                         ++counter;
                         lock.Unlock();
                     }
                 });
    EXPECT_EQ(counter, 4 * 5000);
}

TEST(RecursiveSpinLock, LockAnswersThePreviousCountAndTryLockRefusesEvenTheOwner)
{
    RecursiveSpinLock lock;
    // Lock returns the count from before the call: 0 when the lock was free, 1 for the first
    // re-entry.
    EXPECT_EQ(lock.Lock(), 0u);
    EXPECT_EQ(lock.Lock(), 1u);
    // Unlike Lock, TryLock does not re-enter, and the refused attempt must leave the count at 2.
    EXPECT_FALSE(lock.TryLock(0));
    EXPECT_EQ(lock.GetCount(), 2u);

    // Starts as true so that the false expected below can only come from the call.
    bool otherTook = true;
    std::thread([&] { otherTook = lock.TryLock(0); }).join();
    EXPECT_FALSE(otherTook);

    lock.Unlock();
    EXPECT_EQ(lock.GetOwner(), CurrentThreadId());
    lock.Unlock();
    EXPECT_FALSE(lock.IsLocked());

    std::thread(
        [&]
        {
            otherTook = lock.TryLock(0);
            // Unlock from a thread that does not own it is ignored.
            std::thread([&] { lock.Unlock(); }).join();
            EXPECT_TRUE(lock.IsLocked());
            lock.Unlock();
        })
        .join();
    EXPECT_TRUE(otherTook);
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_EQ(lock.GetCount(), 0u);
}

TEST(RecursiveSpinLock, TimedTryLockGetsALockReleasedWhileItTries)
{
    RecursiveSpinLock lock;
    lock.Lock();
    AutoEvent trying;
    bool taken = false;
    std::thread trier(
        [&]
        {
            trying.Set();
            taken = lock.TryLock(kWaitInfinite - 1);
            if (taken)
            {
                lock.Unlock();
            }
        });
    // The signal comes just before the attempt, so the unlock may land before or during it. Both
    // orders must end with the lock taken.
    trying.Wait(kWaitInfinite);
    lock.Unlock();
    trier.join();
    EXPECT_TRUE(taken);
}

TEST(RecursiveSpinLock, ThreadsTakeTurnsAndMayReenter)
{
    RecursiveSpinLock lock;
    long long counter = 0;
    std::atomic<int> wrongCounts{0};
    RunOnThreads(4,
                 [&](int)
                 {
                     for (int i = 0; i < 3000; ++i)
                     {
                         // Each round must see exactly 0 and then 1; any other value means that
                         // another thread's levels leaked into the count.
                         if (lock.Lock() != 0 || lock.Lock() != 1)
                         {
                             ++wrongCounts;
                         }
                         ++counter;
                         lock.Unlock();
                         lock.Unlock();
                     }
                 });
    EXPECT_EQ(counter, 4 * 3000);
    EXPECT_EQ(wrongCounts.load(), 0);
}

// ---------------------------------------------------------------------------------------------
// Scope guards

TEST(LockGuard, AnExceptionThroughTheScopeLeavesEveryKindOfLockFree)
{
    ICriticalSection section;
    SpinLock spin;
    RecursiveSpinLock recursive;
    // The generic lambda runs the same scope for all three lock types, and the exception leaves it
    // with both guards alive.
    auto throwWhileHeld = [](auto& lock)
    {
        using Guard = Keystone::LockGuard<std::remove_reference_t<decltype(lock)>>;
        Guard outer(lock);
        // For the critical section this guard owns a second level and unwinding must release two.
        // For the spin locks it owns nothing and must leave the release to the outer guard.
        Guard again(lock, Keystone::kTryToLock); // only the critical section lets its owner in again
        throw std::runtime_error("unwinding");
    };
    EXPECT_THROW(throwWhileHeld(section), std::runtime_error);
    EXPECT_THROW(throwWhileHeld(spin), std::runtime_error);
    EXPECT_THROW(throwWhileHeld(recursive), std::runtime_error);
    EXPECT_FALSE(section.IsLocked());
    EXPECT_FALSE(spin.IsLocked());
    EXPECT_FALSE(recursive.IsLocked());
    EXPECT_EQ(recursive.GetCount(), 0u);
}

TEST(LockGuard, EarlyUnlockReleasesOnceAndLockTakesItAgain)
{
    ICriticalSection section;
    {
        Keystone::ScopedLock guard(section);
        guard.Unlock();
        EXPECT_FALSE(section.IsLocked());
        guard.Unlock(); // a second release changes nothing
        EXPECT_FALSE(guard.OwnsLock());
        // The guard owns the lock again, so its destructor has one level to release. The count of
        // 1 shows that the earlier unlocks left nothing behind.
        guard.Lock();
        EXPECT_EQ(section.GetLockCount(), 1);
    }
    EXPECT_FALSE(section.IsLocked());
}

TEST(LockGuard, TryToLockOwnsNothingWhenAnotherThreadHoldsTheLock)
{
    SpinLock spin;
    RecursiveSpinLock recursive;
    ICriticalSection section;
    std::thread([&] {
        spin.Lock();
        recursive.Lock();
        section.Lock();
    }).join();
    // The thread is gone but still owns them: the guards must not wait and must not release.
    {
        Keystone::ScopedSpinLock spinGuard(spin, Keystone::kTryToLock);
        Keystone::ScopedRecursiveSpinLock recursiveGuard(recursive, Keystone::kTryToLock);
        Keystone::ScopedLock sectionGuard(section, Keystone::kTryToLock);
        EXPECT_FALSE(spinGuard.OwnsLock());
        EXPECT_FALSE(recursiveGuard.OwnsLock());
        EXPECT_FALSE(sectionGuard.OwnsLock());
    }
    // Checked after the guards are gone: a guard whose attempt failed must not unlock in its
    // destructor what another thread holds.
    EXPECT_TRUE(spin.IsLocked());
    EXPECT_TRUE(recursive.IsLocked());
    EXPECT_TRUE(section.IsLocked());
}

} // namespace Keystone::Test
