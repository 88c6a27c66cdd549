/*
 * Reads fixed-column thermo text in two stages. read_thermo_block, called directly or through
 * read_thermo_file, groups lines into four-line entries and stores their raw text in a
 * ThermoTable; decode_thermo later turns one stored entry into composition, phase, temperatures
 * and coefficients against a given element list. Errors in the layout of a block are therefore
 * reported while reading, and errors inside the fields when an entry is decoded. Both stages carry
 * on after most errors, so one pass can report several.
 */
#include <cctype>
#include <cmath>

#include "tools/mvinterp/interp.h"

namespace mvinterp {

namespace {

bool blank_or_comment(const std::string& l) {
    std::string t = trim(l);
    return t.empty() || t[0] == '!';
}

bool is_end(const std::string& l) {
    auto tok = split_ws(strip_comment(l));
    return !tok.empty() && upper(tok[0]) == "END";
}

// The optional line of default temperatures: nothing but one to three numbers.
bool temperature_line(const std::string& l, std::vector<double>& t) {
    auto tok = split_ws(strip_comment(l));
    if (tok.empty() || tok.size() > 3) return false;
    // A false return further down can leave t partly filled, so t is meaningful only on true.
    t.clear();
    for (const auto& s : tok) {
        double v;
        if (!parse_number(s, v)) return false;
        t.push_back(v);
    }
    return true;
}

// first must be at least 1. The result is exactly width characters, so callers can index it
// freely: column("AB", 2, 3) gives "B" and two blanks.
std::string column(const std::string& l, std::size_t first, std::size_t width) {
    // Columns counted from 1; short lines read as blank-padded.
    if (l.size() < first) return std::string(width, ' ');
    std::string s = l.substr(first - 1, width);
    s.resize(width, ' ');
    return s;
}

// Lines 2-4 of an entry start with a number in columns 1-15; a 1 in column 80 marks a line 1.
bool coefficient_line(const std::string& l) {
    if (l.size() >= 80 && l[79] == '1') return false;
    double v;
    return parse_number(column(l, 1, 15), v);
}

// The interval line of a nine-coefficient fit lists the exponents -2 ... 4 of its terms.
bool nine_coefficient_interval(const std::string& l) {
    static const double powers[7] = {-2, -1, 0, 1, 2, 3, 4};
    const auto tok = split_ws(strip_comment(l));
    // The run of seven may start at any token, since temperatures and a term count can precede it:
    // in "200 1000 7 -2 -1 0 1 2 3 4" it is found at a = 3. Exact comparison works because small
    // whole numbers are exact in a double.
    for (std::size_t a = 0; a + 7 <= tok.size(); ++a) {
        std::size_t k = 0;
        double v;
        while (k < 7 && parse_number(tok[a + k], v) && v == powers[k]) ++k;
        if (k == 7) return true;
    }
    return false;
}

bool continued(const std::string& l) {
    // The comment is cut first, so an '&' followed by a remark still continues the line and one
    // inside a remark does not.
    const std::string t = trim(strip_comment(l));
    return !t.empty() && t.back() == '&';
}

bool block_end(const std::string& l) { return is_end(l) || starts_section(l); }

}  // namespace

// Reads from line index i and returns where the caller should go on: the line after END, the
// section keyword itself, or the line count when the text runs out.
std::size_t read_thermo_block(const Source& src, std::size_t i, ThermoTable& table, Diagnostics& d) {
    const std::size_t n = src.lines.size();
    bool have_default = false;
    double default_common = 0.0;
    while (i < n && blank_or_comment(src.lines[i])) ++i;
    std::vector<double> t;
    if (i < n && !block_end(src.lines[i]) && temperature_line(src.lines[i], t)) {
        // The second number is the default common temperature, so "300 1000 5000" gives 1000. A
        // line with a single number is consumed but sets no default.
        if (t.size() >= 2) {
            have_default = true;
            default_common = t[1];
        }
        ++i;
    }
    // One message for a run of text that is not an entry; a good entry ends the run.
    bool in_bad_run = false;
    auto report = [&](int line, const std::string& m) {
        if (!in_bad_run) d.error(src.file, line, m);
        in_bad_run = true;
    };
    while (i < n) {
        const std::string& l = src.lines[i];
        if (blank_or_comment(l)) {
            ++i;
            continue;
        }
        if (is_end(l)) return i + 1;
        if (starts_section(l)) return i;
        ThermoEntry e;
        e.file = src.file;
        e.line = static_cast<int>(i) + 1;
        // The exponent list can stand on the second or third line from here, so both are tested. A
        // match gives up the whole block, skipping to its end, because its entries do not follow
        // the four-line layout.
        if (i + 2 < n && (nine_coefficient_interval(src.lines[i + 1]) || nine_coefficient_interval(src.lines[i + 2]))) {
            d.error(src.file, e.line, "NASA-9 polynomials are not supported");
            table.refused_block = true;
            while (i < n && !block_end(src.lines[i])) ++i;
            return i < n && is_end(src.lines[i]) ? i + 1 : i;
        }
        auto not_an_entry = [&] { report(e.line, "thermo text that is not a four-line entry: '" + trim(l) + "'"); };
        if (coefficient_line(l)) {
            not_an_entry();
            ++i;
            continue;
        }
        auto tok = split_ws(column(l, 1, 18));
        e.name = tok.empty() ? std::string() : tok[0];
        e.have_default_common = have_default;
        e.default_common = default_common;
        std::size_t j = i + 1;
        if (continued(l)) {
            // The entry is still read to its end and stored with this reason, which keeps the
            // reader in step; the message appears when decode_thermo is asked for it.
            e.refused = "element lists continued with '&' are not supported";
            while (j < n && continued(src.lines[j - 1]) && !coefficient_line(src.lines[j]) && !block_end(src.lines[j]))
                ++j;
        }
        std::size_t c = 0;
        while (c < 3 && j + c < n && coefficient_line(src.lines[j + c])) ++c;
        if (c < 3) {
            // With no coefficients and no continuation the line is treated as stray text;
            // otherwise it began an entry that broke off.
            if (c == 0 && j == i + 1)
                not_an_entry();
            else if (!in_bad_run) {
                report(e.line, "thermo entry " + (e.name.empty() ? std::string("without a name") : e.name) +
                                   " is incomplete (it needs four lines)");
                table.reported.insert(e.name);
            }
            i = j + c;
            continue;
        }
        in_bad_run = false;
        if (e.name.empty()) {
            d.error(src.file, e.line, "thermo entry without a species name in columns 1-18");
        } else {
            e.lines[0] = l;
            // Coefficient lines are taken from j, so continuation lines are left out of the stored
            // four.
            for (std::size_t k = 1; k < 4; ++k) e.lines[k] = src.lines[j + k - 1];
            table.entries.emplace(e.name, e);
        }
        i = j + 3;
    }
    return n;
}

void read_thermo_file(const Source& src, ThermoTable& table, Diagnostics& d) {
    std::size_t i = 0;
    while (i < src.lines.size() && blank_or_comment(src.lines[i])) ++i;
    if (i < src.lines.size()) {
        auto tok = split_ws(strip_comment(src.lines[i]));
        // The heading is optional here, and any first word beginning with THER is accepted as one.
        if (!tok.empty() && upper(tok[0]).rfind("THER", 0) == 0) ++i;
    }
    i = read_thermo_block(src, i, table, d);
    if (i < src.lines.size() && starts_section(src.lines[i]))
        d.error(src.file, static_cast<int>(i) + 1, "a thermo file holds no other sections");
}

// Returns true only if every field was good. Temperatures and coefficients are written to sp at
// the very end, but comp and phase may already have changed when it returns false.
bool decode_thermo(const ThermoEntry& e, const std::vector<ElementDef>& elements, SpeciesDef& sp, Diagnostics& d) {
    bool ok = true;
    auto bad = [&](int k, const std::string& what) {
        d.error(e.file, e.line + k, "thermo entry " + e.name + ": " + what);
        ok = false;
    };
    const std::string& l1 = e.lines[0];
    sp.comp.assign(elements.size(), 0);
    if (!e.refused.empty()) {
        bad(0, e.refused);
        return false;
    }
    // Element fields: four in columns 25-44, a fifth in 74-78; symbol in 2 columns, count in 3.
    const std::size_t starts[5] = {25, 30, 35, 40, 74};
    for (std::size_t s : starts) {
        std::string field = column(l1, s, 5);
        std::string sym = trim(field.substr(0, 2));
        std::string cnt = trim(field.substr(2, 3));
        if (sym.empty() && cnt.empty()) continue;
        // A count wider than its three columns runs into the symbol or into the next field.
        auto digit = [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) != 0; };
        // "C1000" has a digit in the symbol's second column, and "C 123" followed by a 4 spills
        // into the next field; both are refused instead of being read as a shorter count. For the
        // fifth field the neighbour is column 79, so the 1 in column 80 does not interfere.
        const bool full = digit(field[2]) && digit(field[3]) && digit(field[4]);
        if (std::isalpha(static_cast<unsigned char>(field[0])) && full &&
            (digit(field[1]) || digit(column(l1, s + 5, 1)[0]))) {
            bad(0, "atom count of " + (digit(field[1]) ? field.substr(0, 1) : sym) + " in columns " + std::to_string(s) + "-" + std::to_string(s + 4) +
                       " has more than 3 digits");
            continue;
        }
        double c = 0.0;
        // A symbol with an empty count keeps c at 0 and is skipped below as unused.
        if (!cnt.empty() && !parse_number(cnt, c)) {
            bad(0, "malformed atom count '" + cnt + "' in columns " + std::to_string(s + 2) + "-" +
                       std::to_string(s + 4));
            continue;
        }
        if (c == 0.0) continue;  // "0   0" and blank symbols mark unused fields
        if (c != std::floor(c)) {  // negative counts are allowed: cations lack electrons
            bad(0, "atom count '" + cnt + "' is not a whole number");
            continue;
        }
        if (sym.empty() || sym == "0") {
            bad(0, "atom count without an element symbol in columns " + std::to_string(s) + "-" +
                       std::to_string(s + 4));
            continue;
        }
        std::size_t m = 0;
        while (m < elements.size() && upper(elements[m].name) != upper(sym)) ++m;
        if (m == elements.size()) {
            bad(0, "unknown element " + sym);
            continue;
        }
        // Adding lets an element appear in two fields: C with 2 and C with 1 give 3.
        sp.comp[m] += static_cast<int>(c);
    }
    // A blank, which is also what a short line yields, counts as G.
    char ph = column(l1, 45, 1)[0];
    switch (ph) {
        case 'G': case 'g': case ' ': sp.phase = 0; break;
        case 'L': case 'l': sp.phase = 1; break;
        case 'S': case 's': sp.phase = -1; break;
        default: bad(0, std::string("phase '") + ph + "' in column 45 is not G, L or S");
    }
    double tl = 0, th = 0, tc = 0;
    if (!parse_number(column(l1, 46, 10), tl)) bad(0, "malformed low temperature in columns 46-55");
    if (!parse_number(column(l1, 56, 10), th)) bad(0, "malformed high temperature in columns 56-65");
    std::string tcs = column(l1, 66, 8);
    // The default replaces a blank field only; malformed text is still an error, and so is a blank
    // when the block gave no default.
    if (trim(tcs).empty() && e.have_default_common) {
        tc = e.default_common;
    } else if (!parse_number(tcs, tc)) {
        bad(0, "malformed common temperature in columns 66-73");
    }
    // Checked only if nothing failed earlier, since a temperature that did not parse would set off
    // a second, misleading message.
    if (ok && !(tl > 0.0 && tl < tc && tc < th))
        bad(0, "fit temperatures must rise: low < common < high");
    double a[14] = {};
    int idx = 0;
    for (int k = 1; k <= 3; ++k) {
        // The lines carry 5, 5 and 4 coefficients, 14 in all, and a fifth field on the last line
        // is ignored. Coefficient 8 has idx 7, so it is the third field of the second coefficient
        // line, columns 31-45.
        const int fields = k == 3 ? 4 : 5;
        for (int f = 0; f < fields; ++f, ++idx) {
            const std::size_t c0 = static_cast<std::size_t>(f) * 15 + 1;
            if (!parse_number(column(e.lines[k], c0, 15), a[idx]))
                bad(k, "malformed coefficient " + std::to_string(idx + 1) + " in columns " + std::to_string(c0) +
                           "-" + std::to_string(c0 + 14));
        }
    }
    if (!ok) return false;
    sp.temps[0] = tl;
    sp.temps[1] = tc;
    sp.temps[2] = th;
    // The upper temperature range comes first in the text: a[0] to a[6] are high, a[7] to a[13]
    // low.
    for (int j = 0; j < 7; ++j) {
        sp.high[j] = a[j];
        sp.low[j] = a[7 + j];
    }
    return true;
}

}  // namespace mvinterp
