/*
 * Serializes a mechanism held as data into the records of a linking file. The path runs from
 * write_linking_file() through encode_linking_file(), which frames the records that
 * linking_records() builds one after another. Table counts come from the vector sizes, while the
 * limits such as limspr and limtbs are fields of their own and fix how many entries each row
 * takes. Shorter vectors are filled up with zeros and longer ones are cut, so rows keep the length
 * that the size record announces.
 */
#include "mvlib/linkfile.h"

#include "io/records.h"
#include "io/replace.h"
#include "mvlib/layout.h"

namespace mx {

WorkLengths derived_lengths(const LinkingFile& f) {
    auto n = [](const auto& v) { return static_cast<long long>(v.size()); };
    LayoutCounts c;
    c.nelem = n(f.elements);
    c.nspec = n(f.species);
    c.nreac = n(f.reactions);
    c.limspr = f.limspr;
    c.limtbs = f.limtbs;
    c.limtmp = f.limtmp;
    c.nhcap = f.nhcap;
    c.nratep = f.nratep;
    c.nltpar = f.nltpar;
    c.nfopar = f.nfopar;
    c.nrvrxn = n(f.reverse);
    c.nforxn = n(f.falloff);
    c.ntbrxn = n(f.thirdbody);
    c.nltrxn = n(f.landau);
    c.nrlrxn = n(f.rlandau);
    c.nwlrxn = n(f.wavelength);
    c.nrsrxn = n(f.realcoef);
    c.norrxn = n(f.orders);
    c.limord = f.limord;
    const WorkLayout w = work_layout(c);
    return {w.ints, w.reals, w.names};
}

namespace {
// Writes exactly n values whatever the size of v: for n = 3 and two values given, the third is
// 0.0.
void reals(RecordBuilder& b, const std::vector<double>& v, int n) {
    for (int i = 0; i < n; ++i) b.r8(i < static_cast<int>(v.size()) ? v[static_cast<std::size_t>(i)] : 0.0);
}
// Writes the single entry i, not a run, so that callers can interleave it with other fields.
void ints(RecordBuilder& b, const std::vector<int>& v, int i) {
    b.i4(i < static_cast<int>(v.size()) ? v[static_cast<std::size_t>(i)] : 0);
}
}  // namespace

std::vector<std::vector<std::uint8_t>> linking_records(const LinkingFile& f, int w) {
    std::vector<std::vector<std::uint8_t>> recs;
    WorkLengths len = derived_lengths(f);
    {
        // These two fields are 16 characters wide regardless of w, which applies to element and
        // species names only.
        RecordBuilder b;
        b.text(f.version, 16).text(f.precision, 16).logical(f.file_error);
        recs.push_back(b.bytes());
    }
    {
        RecordBuilder b;
        // A nonzero needi, needr or needc is written as given in place of the derived length; zero
        // selects the derived one.
        b.i4(f.needi ? f.needi : static_cast<int>(len.ints))
            .i4(f.needr ? f.needr : static_cast<int>(len.reals))
            .i4(f.needc ? f.needc : static_cast<int>(len.names))
            .i4(static_cast<int>(f.elements.size()))
            .i4(static_cast<int>(f.species.size()))
            .i4(static_cast<int>(f.reactions.size()))
            .i4(f.limspr).i4(f.limtbs).i4(f.limtmp).i4(f.nhcap).i4(f.nratep).i4(f.nltpar).i4(f.nfopar)
            .i4(static_cast<int>(f.reverse.size()))
            .i4(static_cast<int>(f.falloff.size()))
            .i4(static_cast<int>(f.thirdbody.size()))
            .i4(static_cast<int>(f.landau.size()))
            .i4(static_cast<int>(f.rlandau.size()))
            .i4(static_cast<int>(f.wavelength.size()))
            .i4(f.ignored20)
            .i4(static_cast<int>(f.realcoef.size()))
            .i4(static_cast<int>(f.orders.size()))
            .i4(f.limord)
            .r8(f.mincof);
        recs.push_back(b.bytes());
    }
    {
        RecordBuilder b;
        for (const auto& e : f.elements) b.text(e.name, w).r8(e.weight);
        recs.push_back(b.bytes());
    }
    {
        RecordBuilder b;
        const int ne = static_cast<int>(f.elements.size());
        for (const auto& s : f.species) {
            b.text(s.name, w);
            for (int m = 0; m < ne; ++m) ints(b, s.composition, m);
            b.i4(s.phase).i4(s.charge).r8(s.weight).i4(s.ntemps);
            reals(b, s.temps, f.limtmp);
            // One block per temperature range: with the default limits, (3 - 1) * (5 + 2) = 14
            // values for each species.
            reals(b, s.coeffs, (f.limtmp - 1) * (f.nhcap + 2));
        }
        recs.push_back(b.bytes());
    }
    // An empty table gets no record at all, here and below; the zero count already written in the
    // size record is what shows its absence.
    if (!f.reactions.empty()) {
        RecordBuilder b;
        for (const auto& r : f.reactions) {
            b.i4(r.reversibility).i4(r.aux);
            // Only nratep values go into the file, although the layout reserves nratep + 1 reals
            // per reaction.
            reals(b, r.rate, f.nratep);
            // Coefficient and species index alternate, slot by slot. With limspr = 6 and three
            // slots filled, three pairs of zeros follow.
            for (int n = 0; n < f.limspr; ++n) {
                ints(b, r.coef, n);
                ints(b, r.species, n);
            }
        }
        recs.push_back(b.bytes());
    }
    auto indexed = [&](const std::vector<LinkIndexed>& v, int n) {
        if (v.empty()) return;
        RecordBuilder b;
        for (const auto& e : v) {
            b.i4(e.reaction);
            reals(b, e.values, n);
        }
        recs.push_back(b.bytes());
    };
    // From here on the order of the calls and blocks is the order of the records in the file, so
    // it must not be rearranged.
    indexed(f.reverse, f.nratep);
    if (!f.falloff.empty()) {
        RecordBuilder b;
        for (const auto& e : f.falloff) {
            b.i4(e.reaction).i4(e.form).i4(e.partner);
            reals(b, e.params, f.nfopar);
        }
        recs.push_back(b.bytes());
    }
    if (!f.thirdbody.empty()) {
        RecordBuilder b;
        for (const auto& e : f.thirdbody) {
            // The count is written as given and not taken from the species vector, so whoever
            // fills the entry has to keep the two in step. The row still takes limtbs pairs.
            b.i4(e.reaction).i4(e.count);
            for (int n = 0; n < f.limtbs; ++n) {
                ints(b, e.species, n);
                b.r8(n < static_cast<int>(e.eff.size()) ? e.eff[static_cast<std::size_t>(n)] : 0.0);
            }
        }
        recs.push_back(b.bytes());
    }
    indexed(f.landau, f.nltpar);
    indexed(f.rlandau, f.nltpar);
    indexed(f.wavelength, 1);
    indexed(f.realcoef, f.limspr);
    if (!f.orders.empty()) {
        RecordBuilder b;
        for (const auto& e : f.orders) {
            b.i4(e.reaction);
            for (int n = 0; n < f.limord; ++n) {
                ints(b, e.species, n);
                b.r8(n < static_cast<int>(e.order.size()) ? e.order[static_cast<std::size_t>(n)] : 0.0);
            }
        }
        recs.push_back(b.bytes());
    }
    return recs;
}

std::vector<std::uint8_t> encode_linking_file(const LinkingFile& f, int name_width) {
    std::vector<std::uint8_t> out;
    for (const auto& r : linking_records(f, name_width)) append_record(out, r);
    return out;
}

bool write_linking_file(const std::string& path, const LinkingFile& f, std::string* error) {
    // The whole file is encoded in memory before replace_file() is called, with names at the
    // default width of 16.
    return replace_file(path, encode_linking_file(f), error);
}

}  // namespace mx
