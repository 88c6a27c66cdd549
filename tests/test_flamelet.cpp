#include <gtest/gtest.h>

#include <cstdio>

#include "flamelet/flamelet.h"
#include "tests/support/paths.h"
#include "tools/fltable/adapter.h"

namespace {

using namespace mx::flamelet;

fltable::Setup h2_setup(int points) {
    fltable::Settings s;
    s.mech = (mxtest::source_dir() / "data/h2_air.inp").string();
    s.fuel = "H2:1";
    s.points = points;
    return fltable::prepare(s, 1, false);
}

TEST(Flamelet, Smoke) {
    fltable::Setup st = h2_setup(41);
    Solver sv(st.problem.runner, fltable::line_problem(st, 0, 0));
    const Flamelet eq = fltable::line_equilibrium(st, 0, 0);
    BranchOptions o;
    o.chi_start = 1.0;
    const Branch b = burning_branch(sv, eq, o);
    for (const Flamelet& f : b.burning)
        std::printf("chi %g Tmax %g newton %d jac %d steps %d\n", f.chi_st, f.T_max(), f.newton_iterations,
                    f.jacobian_evaluations, f.time_steps);
    std::printf("found %d chi_q %g %s ext Tmax %g\n", b.found, b.chi_q, b.failure.c_str(), b.extinguished.T_max());
}

}  // namespace
