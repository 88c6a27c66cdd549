/*
 * Starts fresh threads on each call and joins them before returning.
 */
#include "tools/eqtable/parallel.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace eqtable {

void on_threads(int threads, std::size_t n, const std::function<void(std::size_t, std::size_t)>& work) {
    // 8 threads for n = 3 give 3; threads = 0 gives 1; n = 0 still runs work(0, 1).
    const std::size_t count =
        std::clamp<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), 1, std::max<std::size_t>(n, 1));
    std::vector<std::thread> pool;
    for (std::size_t i = 1; i < count; ++i) pool.emplace_back(work, i, count);
    work(0, count);
    for (std::thread& t : pool) t.join();
}

}  // namespace eqtable
