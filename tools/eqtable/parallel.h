#pragma once
#include <cstddef>
#include <functional>

namespace eqtable {

// Runs work(first, step) on up to `threads` threads (first = 0 .. step - 1),
// the calling thread among them, and waits for all; each covers the jobs
// first, first + step, ... of n.
void on_threads(int threads, std::size_t n, const std::function<void(std::size_t first, std::size_t step)>& work);

}  // namespace eqtable
