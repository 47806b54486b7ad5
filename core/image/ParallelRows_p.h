#pragma once
// The row-parallel loop of pixel operations.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace Vellora {

// Calls row(y) for every y in [begin, end), rows spread over TBB threads in
// chunks of at least `grain`. Isolated: a caller may hold a non-recursive lock
// (the resource store decodes and copies under its mutex), and a thread waiting
// here must not pick up outer work that takes the same lock again.
template <typename Index, typename RowFunction>
void ParallelRows(Index begin, Index end, Index grain, const RowFunction& row)
{
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<Index>(begin, end, grain), [&](const tbb::blocked_range<Index>& rows) {
            for (Index y = rows.begin(); y != rows.end(); ++y)
                row(y);
        });
    });
}

} // namespace Vellora
