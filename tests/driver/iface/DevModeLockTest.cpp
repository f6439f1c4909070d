// The device-mode lock's rules: writers exclude readers, the owner nests, and a reader that asks
// to write keeps its read lock.
#include "driver/iface/DevModeLock.h"

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(DevModeLock, WriterWaitsForReadersAndExcludesThem) {
  DevModeLock lock;
  lock.LockRead();
  std::atomic<bool> writing{false};
  std::latch asking(1);
  std::latch reader_asking(1);
  std::thread writer([&] {
    asking.count_down();
    lock.LockWrite();
    writing = true;
    reader_asking.wait();
    // Only a bound: the reader below is meant to be waiting while the writer holds the lock,
    // and its check holds however long that takes.
    std::this_thread::sleep_for(20ms);
    writing = false;
    lock.UnlockWrite();
  });
  asking.wait();
  // What is tested is that the writer stays out for a while: a bound, not an ordering.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(writing) << "the writer ran while a reader held the lock";
  lock.UnlockRead();
  while (!writing)
    std::this_thread::yield();
  reader_asking.count_down();
  lock.LockRead();  // waits for the writer
  EXPECT_FALSE(writing);
  lock.UnlockRead();
  writer.join();
}

TEST(DevModeLock, OwnerNestsWritesAndReads) {
  DevModeLock lock;
  lock.LockWrite();
  lock.LockWrite();
  lock.LockRead();
  lock.UnlockRead();
  lock.UnlockWrite();
  EXPECT_NE(lock.owner(), 0u);
  lock.UnlockWrite();
  EXPECT_EQ(lock.owner(), 0u);
}

TEST(DevModeLock, ReaderThatWritesKeepsItsReadLock) {
  DevModeLock lock;
  std::atomic<bool> other_reading{true};
  std::latch other_in(1);
  std::latch asking_to_write(1);
  lock.LockRead();
  std::thread reader([&] {
    lock.LockRead();
    other_in.count_down();
    asking_to_write.wait();
    // Only a bound: lets the writer reach its wait; the check below holds however long that takes.
    std::this_thread::sleep_for(20ms);
    other_reading = false;
    lock.UnlockRead();
  });
  other_in.wait();
  asking_to_write.count_down();
  lock.LockWrite();  // after the other reader leaves
  EXPECT_FALSE(other_reading);
  lock.UnlockWrite();
  EXPECT_TRUE(lock.HoldsRead());
  reader.join();

  // Still a reader: another writer waits until the read lock is dropped.
  std::atomic<bool> wrote{false};
  std::latch writer_asking(1);
  std::thread writer([&] {
    writer_asking.count_down();
    lock.LockWrite();
    wrote = true;
    lock.UnlockWrite();
  });
  writer_asking.wait();
  // What is tested is that the writer stays out for a while: a bound, not an ordering.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(wrote);
  lock.UnlockRead();
  writer.join();
  EXPECT_TRUE(wrote);
}

// A reader that asks to write must not wait for the gate while it still counts as a reader: a
// writer already waiting for the readers to leave would wait for it in turn. Two cases: one
// reader asks while another thread waits to write, and two readers ask at once. The threads
// are detached and share the lock, so that a deadlock fails the test instead of hanging it.
TEST(DevModeLock, ReadersThatAskToWriteDoNotDeadlockWithOtherWriters) {
  for (bool both_read : {false, true}) {
    SCOPED_TRACE(both_read ? "two readers ask to write" : "a writer waits for the reader");
    auto lock = std::make_shared<DevModeLock>();
    auto done = std::make_shared<std::atomic<int>>(0);
    auto reading = std::make_shared<std::atomic<int>>(0);
    auto upgrade = [lock, done, reading] {
      lock->LockRead();
      ++*reading;
      while (*reading < 2)
        // Poll pause until the other thread has come in.
        std::this_thread::sleep_for(1ms);
      // Only a bound: gives the other thread time to reach its wait for the lock, where a
      // deadlock would catch it; the test holds however long that takes.
      std::this_thread::sleep_for(30ms);
      lock->LockWrite();
      lock->UnlockWrite();
      if (lock->HoldsRead())
        ++*done;
      lock->UnlockRead();
    };
    auto write = [lock, done, reading] {
      while (*reading < 1)
        // Poll pause until the reader holds the lock.
        std::this_thread::sleep_for(1ms);
      ++*reading;
      lock->LockWrite();
      lock->UnlockWrite();
      ++*done;
    };
    std::thread(upgrade).detach();
    if (both_read)
      std::thread(upgrade).detach();
    else
      std::thread(write).detach();
    // Polls for both threads to finish; 5 s is the bound on a deadlock.
    for (int i = 0; i < 500 && *done < 2; ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(*done, 2) << "deadlocked";
  }
}

}  // namespace
