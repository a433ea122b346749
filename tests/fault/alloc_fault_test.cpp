// Memory running out in the middle of a computation that keeps buffers from one model to the
// next on each thread: the next model on that thread must get the same figures as a fresh
// thread, not buffers left half built. This program replaces the global allocator so that the
// n-th allocation after arming fails.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "permutation_moments.hpp"
#include "scorer.hpp"
#include "scoring_table.hpp"

namespace {
// Allocations left before one fails; negative: never.
std::atomic<long> allocations_left{-1};
}  // namespace

// The replacement takes its memory from malloc and gives it back with free, which GCC cannot
// tell from a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    if (allocations_left.load(std::memory_order_relaxed) >= 0 && allocations_left.fetch_sub(1) == 0)
        throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }

namespace korval {
namespace {

// A table with a slope and intercept for every key of classes 40 to 80, and a structure of 30
// positions over ten letters with pairs in those classes.
EnergyTable test_table() {
    std::mt19937 engine(3);
    std::uniform_real_distribution<double> value(-1, 1);
    ScoringTable table;
    for (int k = 40; k <= 80; ++k)
        for (int a = 0; a < name_count; ++a)
            for (int b = a; b < name_count; ++b) {
                std::ostringstream text;
                text.precision(17);
                text << value(engine) << ' ' << value(engine);
                table[pair_key(k, a, b)] = text.str();
            }
    return EnergyTable(table);
}

PairList test_structure() {
    std::mt19937 engine(5);
    PairList list;
    for (std::uint32_t i = 0; i < 30; ++i) {
        list.names.push_back(static_cast<int>(engine() % 10));
        list.std_nums.push_back(1.0 + i);
    }
    for (std::uint32_t i = 0; i < 30; ++i)
        for (std::uint32_t j = i + 5; j < 30; ++j) {
            const std::uint32_t k = 40 + static_cast<std::uint32_t>(engine() % 41);
            list.pairs.push_back({i, j, k, (k - 0.5) / 10 + 0.05});
        }
    return list;
}

TEST(OutOfMemory, PermutationMomentsAfterAFailedAllocationMatchAFreshThread) {
    const EnergyTable table = test_table();
    const PairList structure = test_structure();
    PermutationMoments fresh;
    std::thread([&] { fresh = permutation_moments(structure, table); }).join();
    ASSERT_GT(fresh.sd, 0);

    // Each allocation of the computation fails in turn, on one thread that keeps its buffers;
    // after each failure the same thread computes the moments again.
    int failures = 0;
    std::thread([&] {
        for (long n = 0;; ++n) {
            allocations_left.store(n);
            bool failed = false;
            try {
                permutation_moments(structure, table);
            } catch (const std::bad_alloc&) {
                failed = true;
            }
            allocations_left.store(-1);
            const PermutationMoments again = permutation_moments(structure, table);
            EXPECT_EQ(again.mean, fresh.mean) << "after allocation " << n << " failed";
            EXPECT_EQ(again.sd, fresh.sd) << "after allocation " << n << " failed";
            if (!failed) break;
            ++failures;
        }
    }).join();
    EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace korval
