// The device-mode lock's rules: writers exclude readers, the owner nests, and a reader that asks
// to write keeps its read lock.
#include "driver/iface/DevModeLock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(DevModeLock, WriterWaitsForReadersAndExcludesThem) {
  DevModeLock lock;
  lock.LockRead();
  std::atomic<bool> writing{false};
  std::thread writer([&] {
    lock.LockWrite();
    writing = true;
    std::this_thread::sleep_for(50ms);
    writing = false;
    lock.UnlockWrite();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(writing) << "the writer ran while a reader held the lock";
  lock.UnlockRead();
  while (!writing)
    std::this_thread::sleep_for(1ms);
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
  lock.LockRead();
  std::thread reader([&] {
    lock.LockRead();
    std::this_thread::sleep_for(60ms);
    other_reading = false;
    lock.UnlockRead();
  });
  std::this_thread::sleep_for(20ms);
  lock.LockWrite();  // after the other reader leaves
  EXPECT_FALSE(other_reading);
  lock.UnlockWrite();
  EXPECT_TRUE(lock.HoldsRead());
  reader.join();

  // Still a reader: another writer waits until the read lock is dropped.
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    lock.LockWrite();
    wrote = true;
    lock.UnlockWrite();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(wrote);
  lock.UnlockRead();
  writer.join();
  EXPECT_TRUE(wrote);
}

}  // namespace
