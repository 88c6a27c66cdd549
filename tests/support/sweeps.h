#pragma once
// The methane/air sweep of the table programs as runner points: 101 mixture
// fractions between air and methane at 300 K and one atmosphere, at `levels`
// enthalpies raised by 0, dh, 2 dh, ... erg/g. Puts the mechanism's blocks
// on this thread's state to evaluate the streams.
#include <vector>

#include "mixture/runner.h"

namespace mxtest {

std::vector<mx::AdiabaticPoint> methane_air_sweep(const mx::Mechanism& mech, int levels = 1, double dh = 1.0e9);

}  // namespace mxtest
