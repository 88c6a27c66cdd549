// Any bytes as a linking file: loading either stops with its message or
// yields arrays that the property and rate routines read within bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/stop.h"
#include "io/units.h"
#include "mvlib/mvlib.h"
#include "mvlib/rates.h"

namespace {

constexpr int kUnit = 10;
constexpr long long kMaxEntries = 1 << 20;  // larger files are valid but slow to fuzz

void exercise(mx::IView I, mx::RView R) {
    int ne = 0, ns = 0, nr = 0, nfit = 0;
    mx::MVINDX(I, R, ne, ns, nr, nfit);
    // Must come before the vectors: a negative count would turn into a huge size, and zero would
    // divide by zero.
    if (ns <= 0) return;
    std::vector<double> x(static_cast<std::size_t>(ns), 1.0 / ns), y(x), out(x), out2(x);
    mx::RView X(x), Y(y), O(out), O2(out2);
    // For fits from 300 to 5000 K that meet at 1000 K, these lie below the range, on the common
    // temperature and in the upper range.
    for (double T : {250.0, 1000.0, 3500.0}) {
        mx::MVCPML(T, I, R, O);
        mx::MVHML(T, I, R, O);
        mx::MVSML(T, I, R, O);
        mx::MVXTY(X, I, R, Y);
        double h = 0.0;
        mx::MVHBMS(T, Y, I, R, h);
    }
    std::string why;
    // The rate routines are called only when there are reactions and MVRSUP accepts the mechanism;
    // its reason is not used.
    if (nr <= 0 || !mx::MVRSUP(I, why)) return;
    mx::MVWXP(1.0e6, 1500.0, X, I, R, O);
    mx::MVCDXP(1.0e6, 1500.0, X, I, R, O, O2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string sink;
    // One process runs many inputs, so units left over from the last one are cleared first.
    mx::units::reset();
    mx::units::capture(mx::units::kStdout, &sink);
    mx::run_program([&] {
        mx::units::open_record_input(kUnit, std::vector<std::uint8_t>(data, data + size));
        int li = 0, lr = 0, lc = 0;
        mx::MVLEN(kUnit, mx::units::kStdout, li, lr, lc);
        // Added as long long, since three int lengths could overflow, and tested before anything
        // is allocated.
        if (static_cast<long long>(li) + lr + lc > kMaxEntries) return;
        std::vector<int> iw(static_cast<std::size_t>(li));
        std::vector<double> rw(static_cast<std::size_t>(lr));
        mx::NameArray cw(lc, 16);
        mx::MVINIT(li, lr, lc, kUnit, mx::units::kStdout, mx::IView(iw), mx::RView(rw), mx::NameView(cw));
        exercise(mx::IView(iw), mx::RView(rw));
    });
    // The capture points at sink, so it has to go before sink does.
    mx::units::reset();
    return 0;
}
