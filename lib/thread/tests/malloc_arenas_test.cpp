#include <gtest/gtest.h>

#include <barrier>
#include <cstdlib>
#include <thread>
#include <vector>

#include "thread/MallocArenas.h"

namespace {

// A sanitizer brings its own allocator: glibc's arenas are not used at all.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif

// Rounds of threads alive at once that each allocate, as the threads of a burst of connections
// do; returns the arenas the process has after them.
int arenasAfterBursts(bool limited) {
    if (limited) MallocArenas::limit();
    const int threads = 32;
    for (int round = 0; round < 5; round++) {
        std::barrier all(threads);
        std::vector<std::thread> burst;
        for (int i = 0; i < threads; i++)
            burst.emplace_back([&all, i] {
                std::vector<void *> kept;
                for (int k = 0; k < 64; k++) kept.push_back(malloc(static_cast<size_t>(16 + (i * k) % 900)));
                all.arrive_and_wait();
                for (void *p : kept) free(p);
            });
        for (auto &t : burst) t.join();
    }
    return MallocArenas::count();
}

// Each in a process of its own: the arenas a process has are never given back.
class MallocArenasTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        unsetenv("MALLOC_ARENA_MAX");
    }
};

TEST_F(MallocArenasTest, BurstsOfThreadsShareTheLimitedArenas) {
    if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator has no arenas";
    EXPECT_EXIT(
        {
            int n = arenasAfterBursts(true);
            fprintf(stderr, "arenas %d\n", n);
            exit(n >= 1 && n <= MallocArenas::LIMIT + 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Without the limit the same bursts leave an arena for each thread alive at once (the machine
// permitting): what the limit is for.
TEST_F(MallocArenasTest, WithoutTheLimitEachThreadOfABurstMakesAnArena) {
    if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator has no arenas";
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "glibc allows few arenas on one core";
    EXPECT_EXIT(
        {
            int n = arenasAfterBursts(false);
            fprintf(stderr, "arenas %d\n", n);
            exit(n > MallocArenas::LIMIT + 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(MallocArenasTest, TheAdministratorsSettingIsKept) {
    if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator has no arenas";
    EXPECT_EXIT(
        {
            setenv("MALLOC_ARENA_MAX", "12", 1);
            // glibc read the variable at start; the limit must not overrule the process's own.
            int n = arenasAfterBursts(true);
            fprintf(stderr, "arenas %d\n", n);
            exit(n > MallocArenas::LIMIT + 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
