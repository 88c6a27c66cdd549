// Queries on a loaded mechanism: counts, names, constants, weights,
// composition and fit data.
#include <algorithm>
#include <string>

#include "io/units.h"
#include "mvlib/mvlib.h"

namespace mx {

namespace {

// Copies names from the name work array; a name longer than the
// receiving field is left blank and reported.
void copy_names(NameView CMVWRK, int first, int count, int LOUT, NameView out, bool& KERR, const char* msg) {
    // A count above the size of out is clipped without setting KERR. A name that is too long does
    // not stop the loop; the later ones are still copied.
    KERR = false;
    const int n = static_cast<int>(std::min<std::ptrdiff_t>(count, out.size()));
    for (int k = 1; k <= n; ++k) {
        std::string_view stored = CMVWRK(first + k - 1);
        // ILASCH leaves trailing blanks out of the length, so a name stored as CH4 and padded to
        // 16 characters counts 3 and fits a field of width 3.
        if (ILASCH(stored) <= out.width()) {
            out.set(k, stored);
        } else {
            out.set(k, "");
            units::write_line(LOUT, msg);
            KERR = true;
        }
    }
}

}  // namespace

// The position is 1-based, and 0 stands for an empty or all-blank string; a tab counts as a
// character, not as a blank.
int IFIRCH(std::string_view s) {
    std::size_t p = s.find_first_not_of(' ');
    return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

int ILASCH(std::string_view s) {
    std::size_t p = s.find_last_not_of(' ');
    return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

void MVINDX(IView, RView, int& MM, int& KK, int& II, int& NFIT) {
    MM = MVSTRT[NELEM];
    KK = MVSTRT[NSPEC];
    II = MVSTRT[NREAC];
    NFIT = MVSTRT[NCOFRG];
}

void MVSYMS(NameView CMVWRK, int LOUT, NameView KNAME, bool& KERR) {
    copy_names(CMVWRK, MVSTRT[CPSNAM], MVSTRT[NSPEC], LOUT, KNAME, KERR,
               " Error in MVSYM...character string length too small ");
}

void MVSYME(NameView CMVWRK, int LOUT, NameView ENAME, bool& KERR) {
    copy_names(CMVWRK, MVSTRT[CPENAM], MVSTRT[NELEM], LOUT, ENAME, KERR,
               " Error in MVSYME...character string length too small ");
}

void MVCOMP(std::string_view IST, NameView IRAY, int II, int& I) {
    I = 0;
    const int n = static_cast<int>(std::min<std::ptrdiff_t>(II, IRAY.size()));
    const int a = IFIRCH(IST), b = ILASCH(IST);
    // Without this return a blank IST would give a - 1 = -1, which as a size_t lies far beyond the
    // string and makes substr throw.
    if (a == 0) return;
    const std::string_view want = IST.substr(static_cast<std::size_t>(a - 1), static_cast<std::size_t>(b - a + 1));
    // Running downwards lets a lower match overwrite a higher one, so with duplicates at 2 and 5
    // the result is 2.
    for (int i = n; i >= 1; --i) {
        std::string_view e = IRAY(i);
        const int ea = IFIRCH(e), eb = ILASCH(e);
        if (ea == 0) continue;
        if (e.substr(static_cast<std::size_t>(ea - 1), static_cast<std::size_t>(eb - ea + 1)) == want) I = i;
    }
}

void MVRP(IView, RView RMVWRK, double& RU, double& RUC, double& PA) {
    RU = RMVWRK(MVSTRT[RPRGAS]);
    RUC = RMVWRK(MVSTRT[RPRCAL]);
    PA = RMVWRK(MVSTRT[RPPATM]);
}

void MVWT(IView, RView RMVWRK, RView WT) {
    for (int k = 1; k <= MVSTRT[NSPEC]; ++k) WT(k) = RMVWRK(MVSTRT[RPWT] + k - 1);
}

void MVAWT(IView, RView RMVWRK, RView AWT) {
    for (int m = 1; m <= MVSTRT[NELEM]; ++m) AWT(m) = RMVWRK(MVSTRT[RPAWT] + m - 1);
}

void MVNCF(int MDIM, IView IMVWRK, RView, IView NCF) {
    const int ne = MVSTRT[NELEM];
    // The stored table is packed with ne entries per species while the caller's columns are MDIM
    // apart, so MDIM must be at least ne. With ne = 3 and MDIM = 5, element 2 of species 3 goes
    // from offset 7 to NCF(12).
    for (int k = 1; k <= MVSTRT[NSPEC]; ++k)
        for (int m = 1; m <= ne; ++m) NCF(m + (k - 1) * MDIM) = IMVWRK(MVSTRT[IPCOMP] + (k - 1) * ne + m - 1);
}

// NTDIM must be at least limtmp, NDIM1 at least ncofrg and NDIM2 at least limtmp - 1, or the
// species overlap in the caller's arrays. All ranges are copied, whatever NT(k) says.
void MVATHM(int NDIM1, int NDIM2, IView IMVWRK, RView RMVWRK, int NTDIM, IView NT, RView TMP, RView THM) {
    const int ns = MVSTRT[NSPEC], limtmp = MVSTRT[LIMTMP], ncofrg = MVSTRT[NCOFRG], ncofsp = MVSTRT[NCOFSP];
    for (int k = 1; k <= ns; ++k) {
        NT(k) = IMVWRK(MVSTRT[IPNTMP] + k - 1);
        for (int n = 1; n <= limtmp; ++n) TMP(n + (k - 1) * NTDIM) = RMVWRK(MVSTRT[RPTMP] + (k - 1) * limtmp + n - 1);
        for (int r = 1; r <= limtmp - 1; ++r)
            for (int j = 1; j <= ncofrg; ++j)
                THM(j + (r - 1) * NDIM1 + (k - 1) * NDIM1 * NDIM2) =
                    RMVWRK(MVSTRT[RPTHCO] + (k - 1) * ncofsp + (r - 1) * ncofrg + j - 1);
    }
}

void MVMXTP(IView, int& MXTP) { MXTP = MVSTRT[LIMTMP]; }

void MVCHRG(IView IMVWRK, RView, IView KCHARG) {
    for (int k = 1; k <= MVSTRT[NSPEC]; ++k) KCHARG(k) = IMVWRK(MVSTRT[IPCHRG] + k - 1);
}

void MVPHAZ(IView IMVWRK, RView, IView KPHASE) {
    for (int k = 1; k <= MVSTRT[NSPEC]; ++k) KPHASE(k) = IMVWRK(MVSTRT[IPPHAS] + k - 1);
}

}  // namespace mx
