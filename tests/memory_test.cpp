/*
 * Tests the counting allocator and the growable vector built on it. failAllocationAt(n) makes only
 * the nth allocation after the call return null, and 0 turns this off again. liveAllocationCount()
 * counts blocks not yet freed, across threads. The error hook gets a category and a code when a
 * helper fails. Each test compares the count with a "before" value, not with zero, and turns
 * failing off before it checks results.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "util/memory.h"
#include "util/vector.h"

namespace {

// Set by recordHook so a test can read, after the failing call, what the hook was given.
int lastHookCategory = 0;
int lastHookCode = 0;
void recordHook(int, int category, int code) {
    lastHookCategory = category;
    lastHookCode = code;
}

TEST(Allocator, FailsTheNthAllocationOnlyAndCountsLiveBlocks) {
    long before = vok::liveAllocationCount();
    // Counting starts at this call: the first vokMalloc succeeds, the second gets null, the third
    // succeeds again, so the live count rises by exactly two.
    vok::failAllocationAt(2);
    void* first = vokMalloc(16);
    void* second = vokMalloc(16);
    void* third = vokMalloc(16);
    vok::failAllocationAt(0);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    EXPECT_TRUE(vok::liveAllocationCount() == before + 2);
    vokFree(first);
    vokFree(third);
    EXPECT_EQ(vok::liveAllocationCount(), before);
}

TEST(Allocator, CountsBlocksMadeAndFreedOnOtherThreads) {
    long before = vok::liveAllocationCount();
    void* fromWorker = nullptr;
    // The worker keeps one block and frees the other itself, so only the kept one may remain
    // counted after it ends.
    std::thread worker([&fromWorker] {
        fromWorker = vokMalloc(32);
        vokFree(vokMalloc(8));
    });
    worker.join();
    // The worker has ended; its block is still live.
    EXPECT_EQ(vok::liveAllocationCount(), before + 1);
    vokFree(fromWorker);
    EXPECT_EQ(vok::liveAllocationCount(), before);

    // Threads that allocate at once, each keeping some blocks for the main
    // thread to free.
    constexpr int kThreads = 4;
    constexpr int kKept = 25;
    std::vector<std::vector<void*>> kept(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&kept, t] {
            for (int i = 0; i < 2000; i++) {
                // Sizes run from 16 to 79 bytes so that blocks of several sizes are in use at
                // once.
                void* block = vokMalloc(16 + static_cast<size_t>(i % 64));
                // For i in 0..1999, i % 80 == 0 holds for 0, 80, …, 1920: 25 values, which is
                // kKept.
                if (i % 80 == 0) kept[static_cast<size_t>(t)].push_back(block);
                else vokFree(block);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // 4 threads × 25 kept blocks = 100 more live blocks than before.
    EXPECT_EQ(vok::liveAllocationCount(), before + kThreads * kKept);
    for (std::vector<void*>& blocks : kept) {
        for (void* block : blocks) vokFree(block);
    }
    EXPECT_EQ(vok::liveAllocationCount(), before);
}

TEST(Allocator, HelpersReportFailureThroughTheHook) {
    vok::setErrorHook(recordHook);
    vok::failAllocationAt(1);
    // With the first allocation failing, allocZeroed returns null and reports through the hook
    // instead of crashing.
    int* numbers = vok::allocZeroed<int>(vok::kAllocSmall, 4);
    vok::failAllocationAt(0);
    // The hook is cleared before the checks so no later failure overwrites the recorded values.
    vok::setErrorHook(nullptr);
    EXPECT_EQ(numbers, nullptr);
    EXPECT_EQ(lastHookCategory, 0x300);
    EXPECT_EQ(lastHookCode, 0x308);
}

TEST(Vector, SpareRoomIsTakenInBySetSize) {
    vok::Vector<int> values;
    // Room for nothing in a vector without storage is room all the same:
    // null means out of memory.
    ASSERT_NE(values.spare(0), nullptr);
    int* room = values.spare(3);
    ASSERT_NE(room, nullptr);
    for (int i = 0; i < 3; i++) room[i] = 10 + i;
    values.setSize(3);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[2], 12);
    vok::failAllocationAt(1);
    // Room for 100 needs a new allocation, so it fails; the size and elements must stay as they
    // were.
    EXPECT_EQ(values.spare(100), nullptr);
    vok::failAllocationAt(0);
    EXPECT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], 10);
}

TEST(Vector, FailedGrowthKeepsContents) {
    vok::Vector<int> values;
    for (int i = 0; i < 8; i++) ASSERT_TRUE(values.push(i));
    vok::failAllocationAt(1);
    // The ninth push needs to grow, and growth is the allocation that fails; push reports false.
    EXPECT_FALSE(values.push(8));
    vok::failAllocationAt(0);
    ASSERT_EQ(values.size(), 8u);
    for (int i = 0; i < 8; i++) EXPECT_EQ(values[i], i);
    EXPECT_TRUE(values.push(8));
    // Removing the first element moves the rest down one place: 9 elements become 8, with 1 first.
    values.removeAt(0);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values.size(), 8u);
}

} // namespace
