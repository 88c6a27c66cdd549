#pragma once
// The methane/air table program.

namespace ostrel {

// The whole run: start-up, both tables and the log; a failure writes its
// lines to standard error and stops the run.
void ostrel_run();

}  // namespace ostrel
