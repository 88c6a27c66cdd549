#include "io/stop.h"

#include <csignal>
#include <exception>
#include <iostream>

#include "io/units.h"

namespace mx {

void stop_run(int status) { throw FatalStop{status}; }

int run_program(const std::function<void()>& body) {
    // Past a file-size limit a write then fails with EFBIG and is reported,
    // instead of the process being killed without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    int status = 0;
    try {
        body();
    } catch (const FatalStop& s) {
        status = s.status;
    } catch (const std::bad_alloc&) {
        units::write_line(units::kStderr, " error: out of memory");
        status = 1;
    } catch (const std::exception& e) {
        units::write_line(units::kStderr, std::string(" error: ") + e.what());
        status = 1;
    }
    // A table or log that could not be written fully is a failed run.
    if (!units::close_all() && status == 0) status = 1;
    units::reset();
    return status;
}

}  // namespace mx
