#pragma once
// The solver's status word, species status codes and problem codes.

namespace mx {

// Values of the status word KERR, IWORK(EP[ep::status]); what raised a
// value is told by the routine that returned it.
namespace kerr {
constexpr int kOk = 0;
constexpr int kFailed = 1;          // singular system, zero determinant, bad curvature or problem code
constexpr int kPassLimit = 2;       // too many passes or trials
constexpr int kInfeasible = 3;      // the populations cannot be formed from the species
constexpr int kEstimateFailed = 4;  // a basis species found absent, or a failed re-estimate
}  // namespace kerr

// Species status codes, IWORK(EP[ep::species_status] + j) and their saved
// copies. The redistribution negates an entry's working code while the entry
// is out of its basis, and its codes never outlive the initial estimate.
namespace species_status {
constexpr int kOrdinary = 0;      // not in the basis
constexpr int kBasis = 1;
constexpr int kPaired = -1;       // basis species paired with a partner by the estimate
constexpr int kPartner = 2;       // its estimated mol fraction is what the redistribution seeks
constexpr int kPartnerOut = -2;
constexpr int kSetAside = 3;      // target without mols, kept as an ordinary entry of the redistribution
constexpr int kSetAsideOut = -3;
constexpr int kExcluded = 4;      // contains an absent element, in an absent phase, or found absent
}  // namespace species_status

// Problem codes, KPROB of VQROP (NOP of EQUIL): the two properties given.
// 2-6 search one of T and P, 7-9 (volume given) both.
namespace kprob {
enum Code : int {
    kTP = 1,  // T, P: nothing searched
    kTV = 2,  // P searched
    kTS = 3,  // P searched
    kPV = 4,  // T searched
    kPH = 5,  // T searched; the adiabatic problem of the table programs
    kPS = 6,  // T searched
    kVU = 7,  // T and P searched
    kVH = 8,
    kVS = 9,
    kDetonation = 10,  // Chapman-Jouguet detonation of the given state
};
}  // namespace kprob

}  // namespace mx
