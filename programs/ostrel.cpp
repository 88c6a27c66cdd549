// Methane/air tables over the mixture fraction.
#include "io/stop.h"
#include "programs/ostrel.h"

int main() { return mx::run_program(ostrel::ostrel_run); }
