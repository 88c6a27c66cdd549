#pragma once
// A fatal stop: the library writes its message lines, then throws this;
// main() catches it, flushes every unit and ends with the status.
#include <functional>

namespace mx {

struct FatalStop {
    int status = 1;
};

// Ends the run from anywhere in the library (never calls exit).
[[noreturn]] void stop_run(int status = 1);

// Runs a program body; returns its exit status (0 normal end, the stop's
// status after a fatal stop). Flushes and closes every unit either way.
int run_program(const std::function<void()>& body);

}  // namespace mx
