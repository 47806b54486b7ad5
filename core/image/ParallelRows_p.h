#pragma once
// The one parallel loop of pixel operations: rows, runs of rows (or of pixels)
// and tiles spread over TBB threads. Every form is isolated: a caller may hold a
// non-recursive lock (the resource store decodes and copies under its mutex, the
// display converter under its own), and a thread waiting here must not pick up
// outer work that takes the same lock again. Work is only divided, never
// reordered within a piece, so results do not depend on the number of threads.
#include <cstddef>

#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/blocked_range2d.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

namespace Vellora {

// The threads a parallel loop here may use: the arena's, within any global limit.
inline unsigned int AvailableThreads()
{
    const std::size_t limit = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
    return unsigned(std::min<std::size_t>(limit, std::size_t(std::max(tbb::this_task_arena::max_concurrency(), 1))));
}

// How a range is cut into the pieces handed to threads.
enum class Pieces {
    // TBB joins pieces of `grain` or more as the load asks.
    Automatic,
    // Pieces of at most `grain`: for work whose per-piece set-up (a row cache, a
    // buffer) is sized by the grain.
    AtMostGrain,
};

namespace ParallelDetail {

template <typename Range, typename Body>
void run(const Range& range, const Body& body, Pieces pieces)
{
    tbb::this_task_arena::isolate([&] {
        if (pieces == Pieces::AtMostGrain)
            tbb::parallel_for(range, body, tbb::simple_partitioner());
        else
            tbb::parallel_for(range, body, tbb::auto_partitioner());
    });
}

} // namespace ParallelDetail

// Calls run(first, last) for consecutive pieces [first, last) that together
// cover [begin, end): rows, or pixels or tiles numbered in one sequence.
template <typename Index, typename RunFunction>
void ParallelRuns(Index begin, Index end, Index grain, const RunFunction& run, Pieces pieces = Pieces::Automatic)
{
    ParallelDetail::run(
        tbb::blocked_range<Index>(begin, end, grain),
        [&](const tbb::blocked_range<Index>& range) { run(range.begin(), range.end()); }, pieces);
}

// Calls row(y) for every y in [begin, end), rows spread in chunks of at least `grain`.
template <typename Index, typename RowFunction>
void ParallelRows(Index begin, Index end, Index grain, const RowFunction& row)
{
    ParallelRuns(begin, end, grain, [&](Index first, Index last) {
        for (Index y = first; y != last; ++y)
            row(y);
    });
}

// Calls tile(rowBegin, rowEnd, columnBegin, columnEnd) for tiles that together
// cover rows [top, bottom) by columns [left, right); tiles are cut to at most
// `rowGrain` x `columnGrain` (Pieces::AtMostGrain) or joined as the load asks.
template <typename Index, typename TileFunction>
void ParallelTiles(Index top, Index bottom, Index rowGrain, Index left, Index right, Index columnGrain,
                   const TileFunction& tile, Pieces pieces = Pieces::Automatic)
{
    ParallelDetail::run(
        tbb::blocked_range2d<Index>(top, bottom, rowGrain, left, right, columnGrain),
        [&](const tbb::blocked_range2d<Index>& range) {
            tile(range.rows().begin(), range.rows().end(), range.cols().begin(), range.cols().end());
        },
        pieces);
}

// A pipeline over items that `produce` makes one at a time (null when there
// are no more): `inOrder` takes each item after the one made before it, one at
// a time, and `anyOrder` then takes items on any thread at once. At most
// `tokens` items are under way. For work whose steps must follow the data's
// order (a decoder, a filter over rows) beside steps that need not.
template <typename Item, typename Produce, typename InOrder, typename AnyOrder>
void ParallelStages(std::size_t tokens, const Produce& produce, const InOrder& inOrder, const AnyOrder& anyOrder)
{
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_pipeline(
            tokens,
            tbb::make_filter<void, Item*>(tbb::filter_mode::serial_in_order,
                                          [&](tbb::flow_control& control) -> Item* {
                                              Item* item = produce();
                                              if (!item)
                                                  control.stop();
                                              return item;
                                          })
                & tbb::make_filter<Item*, Item*>(tbb::filter_mode::serial_in_order,
                                                 [&](Item* item) {
                                                     inOrder(*item);
                                                     return item;
                                                 })
                & tbb::make_filter<Item*, void>(tbb::filter_mode::parallel, [&](Item* item) { anyOrder(*item); }));
    });
}

// Runs `aside` on another thread, when there is one, while the calling thread
// runs `here`; returns once both are done, also when either throws (the
// exception is passed on; of two, `here`'s). For a step that must stay on the
// calling thread (a decoder or encoder that reports errors by longjmp) beside
// work on the data it made before.
template <typename Aside, typename Here>
void Overlapped(const Aside& aside, const Here& here)
{
    tbb::this_task_arena::isolate([&] {
        tbb::task_group group;
        group.run([&] { aside(); });
        try {
            here();
        } catch (...) {
            try {
                group.wait();
            } catch (...) {
            }
            throw;
        }
        group.wait();
    });
}

} // namespace Vellora
