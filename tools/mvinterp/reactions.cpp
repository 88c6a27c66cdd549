/*
 * Converts the raw reaction text into the records of the linking file. Each block is read into a
 * Reaction, the equation first and then its auxiliary lines, with species names resolved to
 * numbers counted from 1. Checks on the whole reaction follow, then a search for undeclared
 * duplicates across all reactions. Only if every reaction passed are the records written, with
 * units converted at that point; one failure leaves the link without reactions and returns the
 * reasons instead. Errors clear a reaction's ok flag, and the later steps rely on it.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>

#include "tools/mvinterp/interp.h"

namespace mvinterp {

namespace {

// Turns rate constants given per molecule into molar ones.
constexpr double kAvogadro = 6.02214076e23;
// Comments excluded; real equations need a few hundred at most.
constexpr std::size_t kMaxReactionLine = 4096;

// Numbers start at 1 because 0 marks an empty slot in the linking file and "not found" in lookups.
struct Term {
    int species = 0;  // 1-based
    double coef = 0.0;
};

// One side of an equation after reading.
struct Side {
    std::vector<Term> terms;  // distinct species, in order of appearance
    int m_terms = 0;          // "+M"
    bool falloff = false;     // "(+M)" or "(+species)"
    int partner = 0;          // species of "(+species)", 0 for "(+M)"
};

// One reaction as written: numbers keep the units of the input until the records are made. Once ok
// is false it is not converted, yet it stays in the list so that the duplicate search can still
// see it.
struct Reaction {
    int line = 0;
    bool ok = true;
    bool reversible = true;
    Side reac, prod;
    // A, beta and E, in that order.
    double rate[3] = {};
    bool dup = false;
    // An empty optional means not given, which is how a repeated keyword is told from a first one.
    std::optional<std::vector<double>> low, troe, sri, rev, lt, rlt, hv;
    // Pairs of species number and value, with a species at most once per list.
    std::vector<std::pair<int, double>> eff, ford, rord;
    // Set when any coefficient is not a whole number; the coefficients then go to a separate
    // record of reals.
    bool real = false;
    bool refused = false;  // a form the linking file cannot hold: its remaining data are not read
    std::string kind;      // why it cannot be converted, when that is a form the linking file cannot hold
    bool units_given = false;
    // A copy of the section's units that UNITS may change. As it is applied only when records are
    // made, UNITS may stand after the numbers it affects.
    UnitChoice units;
};

// Forms that end the reading of a reaction when met. They are tested before species names, so a
// species spelled like one of them cannot be given an efficiency.
const std::vector<std::string>& unsupported_keywords() {
    static const std::vector<std::string> k = {"PLOG", "CHEB", "TCHEB", "PCHEB", "HIGH", "MOME", "XSMI",
                                               "EXCI", "TDEP", "JAN",  "FIT1", "USRPROG",
                                               "COLLEFF", "LOWMX", "TROEMX", "SRIMX", "PLOGMX", "CHEBMX"};
    return k;
}

// Two ways to look up a name: a map for a complete name, and a trie for finding which names begin
// at a place in an equation, where the end of the name is not known beforehand.
class SpeciesIndex {
public:
    // The root node must exist before the first insert. For a repeated name both the map and the
    // trie keep the first number.
    explicit SpeciesIndex(const std::vector<SpeciesDef>& sp) : nodes_(1) {
        for (std::size_t k = 0; k < sp.size(); ++k) {
            by_name_.emplace(sp[k].name, static_cast<int>(k) + 1);
            insert(sp[k].name, static_cast<int>(k) + 1);
            max_len_ = std::max(max_len_, sp[k].name.size());
        }
        // M stands for the third body unless a species has that name.
        insert("M", -1);
        // Entered after the species, so a slot already taken by a species of that name is left
        // alone.
        insert("m", -1);
    }
    // Returns 0 for an unknown name. The transparent comparison of the map takes a string_view
    // without building a string.
    int find(std::string_view s) const {
        auto it = by_name_.find(s);
        return it == by_name_.end() ? 0 : it->second;
    }
    // Lets a caller rule out a long piece of text without a map lookup.
    std::size_t max_len() const { return max_len_; }

    // The names (M as -1) that start at s[p] and end at the end of s or before a '+',
    // as (length, species), longest first.
    void names_at(std::string_view s, std::size_t p, std::vector<std::pair<std::size_t, int>>& out) const {
        out.clear();
        int node = 0;
        // A name counts only if a '+' or the end follows. With species OH and OH+, the text
        // "OH++H" gives OH+ (length 3) and then OH (length 2); in "OH2" neither fits.
        for (std::size_t i = p; i < s.size() && (node = child(node, s[i])) != 0; ++i)
            if (nodes_[static_cast<std::size_t>(node)].species != 0 && (i + 1 == s.size() || s[i + 1] == '+'))
                out.emplace_back(i + 1 - p, nodes_[static_cast<std::size_t>(node)].species);
        // The walk down the trie meets short names first, while callers want the longest first.
        std::reverse(out.begin(), out.end());
    }

private:
    struct Node {
        std::vector<std::pair<char, int>> next;
        int species = 0;
    };
    // Returning 0 for "no such child" is unambiguous, because the root is nobody's child.
    int child(int node, char c) const {
        for (const auto& [ch, n] : nodes_[static_cast<std::size_t>(node)].next)
            if (ch == c) return n;
        return 0;
    }
    // The first of a name wins.
    void insert(std::string_view name, int species) {
        int node = 0;
        for (char c : name) {
            int n = child(node, c);
            if (n == 0) {
                // The size before the append is the index of the new node. Nodes are addressed by
                // index throughout, since growing the vector may move them.
                n = static_cast<int>(nodes_.size());
                nodes_[static_cast<std::size_t>(node)].next.emplace_back(c, n);
                nodes_.emplace_back();
            }
            node = n;
        }
        // Zero means that no name ends at this node yet.
        int& slot = nodes_[static_cast<std::size_t>(node)].species;
        if (slot == 0) slot = species;
    }

    std::map<std::string, int, std::less<>> by_name_;
    std::vector<Node> nodes_;  // a trie of the names; node 0 is the root
    std::size_t max_len_ = 0;
};

// Reads "coef name + coef name + ..." with species names that may themselves hold '+' or
// digits. Of the readings the first in this order is taken: at each term a name directly
// before a leading coefficient, the longest name first. Whether the rest of the text can be
// read from a term's start is settled once per start, from the end backwards, so the time
// is linear in the text however many '+' it holds.
bool parse_terms(const std::string& s, const SpeciesIndex& idx, std::vector<std::pair<double, int>>& out) {
    const std::size_t n = s.size();
    struct Reading {
        double coef = 0.0;
        int species = 0;
        std::size_t end = 0;  // just after the name
    };
    // An entry is set only when the text from there to the end can be read, so later steps never
    // have to back out of a choice.
    std::vector<std::optional<Reading>> from(n + 1);  // at term starts only; none at n
    std::vector<std::pair<std::size_t, int>> names;
    auto digit = [&](std::size_t p) { return p < n && std::isdigit(static_cast<unsigned char>(s[p])); };
    // Goes from the end so that the answer for the rest is known when a term needs it. For
    // "2H2+O2", O2 at index 4 is settled first; at index 0 the coefficient 2 and H2 end at 3, and
    // the entry at 4 completes the reading.
    for (std::size_t p = n; p-- > 0;) {
        if (p > 0 && s[p - 1] != '+') continue;
        auto name_at = [&](std::size_t start, double coef) {
            idx.names_at(s, start, names);
            for (const auto& [len, k] : names) {
                const std::size_t next = start + len;
                // When next is not n, names_at guarantees a '+' at next, so next + 1 is at most n.
                // The entry at n stays empty, which makes a '+' with no term after it fail.
                if (next == n || from[next + 1]) {
                    from[p] = Reading{coef, k, next};
                    return true;
                }
            }
            return false;
        };
        // A name without coefficient goes first, so a species whose own name starts with a digit
        // is found before that digit is taken as a number.
        if (name_at(p, 1.0)) continue;
        std::size_t q = p;
        while (digit(q) || (q < n && s[q] == '.')) ++q;
        // Neither a name nor a digit starts here, so this start stays unreadable.
        if (q == p) continue;
        // The mantissa alone first (2E is two electrons), then with an exponent (1.5E-1R1A).
        auto with_coef = [&](std::size_t end) {
            // A coefficient must be positive; this keeps the later division by a coefficient away
            // from zero.
            double c = 0.0;
            return parse_number(std::string_view(s).substr(p, end - p), c) && c > 0.0 && name_at(end, c);
        };
        if (with_coef(q)) continue;
        // Only now may an E be part of the number. The exponent needs at least one digit after its
        // optional sign.
        if (q >= n || (s[q] != 'E' && s[q] != 'e')) continue;
        std::size_t x = q + 1;
        if (x < n && (s[x] == '+' || s[x] == '-')) ++x;
        std::size_t y = x;
        while (digit(y)) ++y;
        if (y > x) with_coef(y);
    }
    out.clear();
    if (n == 0 || !from[0]) return false;
    // Follows the stored readings from the start, stepping over the '+' after each name. Each
    // reading was stored only with a readable rest, so the walk reaches n.
    for (std::size_t p = 0;; p = from[p]->end + 1) {
        out.emplace_back(from[p]->coef, from[p]->species);
        if (from[p]->end == n) return true;
    }
}

// First piece between '+' signs that is not a species, for the message.
std::string first_unknown(const std::string& s, const SpeciesIndex& idx) {
    // Serves the message alone. Cutting at each '+' is coarser than the real reading, so an empty
    // result is possible and the caller then quotes the whole side.
    std::size_t a = 0;
    while (a <= s.size()) {
        std::size_t b = s.find('+', a);
        if (b == std::string::npos) b = s.size();
        std::string piece = s.substr(a, b - a);
        std::size_t q = 0;
        while (q < piece.size() && (std::isdigit(static_cast<unsigned char>(piece[q])) || piece[q] == '.')) ++q;
        std::string name = piece.substr(q);
        // Tried both with and without the leading digits, as a name may begin with digits.
        if (!name.empty() && upper(name) != "M" && idx.find(name) == 0 && idx.find(piece) == 0) return name;
        a = b + 1;
    }
    return std::string();
}

bool parse_side(const std::string& text, const SpeciesIndex& idx, const char* what, Side& side,
                std::string& error) {
    std::string s = text;
    // "(+M)" or "(+species)" marks a fall-off reaction.
    // The first ')' after one "(+" is that of every later "(+" before it: found once.
    std::size_t p = 0, close = std::string::npos;
    // The partner is cut out before the terms are read, since "(+M)" would otherwise be split at
    // its '+'.
    while ((p = s.find("(+", p)) != std::string::npos) {
        if (close == std::string::npos || close < p) close = s.find(')', p);
        if (close == std::string::npos) break;
        const std::string_view inner = std::string_view(s).substr(p + 2, close - p - 2);
        const int k = inner.size() <= idx.max_len() ? idx.find(inner) : 0;
        // Any other "(+" may belong to a species name, so the text stays and the search goes on
        // behind it.
        if (k == 0 && !(inner.size() == 1 && upper(inner) == "M")) {
            p += 2;
            continue;
        }
        if (side.falloff) {
            error = std::string("more than one fall-off partner among the ") + what;
            return false;
        }
        side.falloff = true;
        side.partner = k;
        s.erase(p, close - p + 1);
        // The erase moved the text, so the remembered position of ')' no longer holds.
        close = std::string::npos;
    }
    if (s.empty()) {
        error = std::string("no ") + what;
        return false;
    }
    std::vector<std::pair<double, int>> terms;
    if (!parse_terms(s, idx, terms)) {
        std::string u = first_unknown(s, idx);
        error = u.empty() ? "cannot read the " + std::string(what) + " '" + s + "'" : "unknown species " + u;
        return false;
    }
    for (const auto& [c, k] : terms) {
        // M was entered in the index as -1. It is counted and not stored as a term.
        if (k < 0) {
            if (c != 1.0) {
                error = "the third body M takes no coefficient";
                return false;
            }
            ++side.m_terms;
            continue;
        }
        // A species written twice is added up, so "H+H" becomes one term with coefficient 2 and
        // takes one slot.
        auto it = std::find_if(side.terms.begin(), side.terms.end(), [&](const Term& t) { return t.species == k; });
        if (it != side.terms.end())
            it->coef += c;
        else
            side.terms.push_back({k, c});
    }
    if (side.m_terms > 1) {
        error = std::string("more than one M among the ") + what;
        return false;
    }
    if (side.terms.empty()) {
        error = std::string("no species among the ") + what;
        return false;
    }
    // A side has three slots in the record: products start at index 3. The terms stay in side so
    // that the caller can name the reason.
    if (side.terms.size() > 3) {
        error = std::string("more than 3 species among the ") + what;
        return false;
    }
    return true;
}

// On failure `bad` is the first word that is not a number.
bool numbers(const std::string& s, std::vector<double>& v, std::string& bad) {
    v.clear();
    for (const auto& t : split_ws(s)) {
        double x;
        if (!parse_number(t, x)) {
            bad = t;
            return false;
        }
        v.push_back(x);
    }
    return true;
}

// The tolerance is relative for large values and absolute below 1, so rounding left by adding up
// coefficients does not make a reaction real.
bool is_integral(double c) { return std::fabs(c - std::round(c)) <= 1e-12 * std::max(1.0, std::fabs(c)); }

using TermKey = std::vector<std::pair<int, double>>;
// Sorted by species number, which makes A+B and B+A equal.
TermKey key_of(const Side& s) {
    TermKey k;
    for (const auto& t : s.terms) k.emplace_back(t.species, t.coef);
    std::sort(k.begin(), k.end());
    return k;
}

// Species and orders of one direction: the coefficients, changed or added to by explicit orders.
TermKey order_key(const Side& s, const std::vector<std::pair<int, double>>& explicit_orders) {
    // For A+B with FORD /A 0.5/ the result is A 0.5, B 1. A species that is not on the side is
    // added with its own order.
    TermKey k = key_of(s);
    for (const auto& [sp, o] : explicit_orders) {
        auto it = std::find_if(k.begin(), k.end(), [&](const auto& e) { return e.first == sp; });
        if (it != k.end())
            it->second = o;
        else
            k.emplace_back(sp, o);
    }
    std::sort(k.begin(), k.end());
    return k;
}

// True when b is f times a, species by species. The tolerance is relative to b, so an order of 0
// in b matches only an exact 0.
bool scaled(const TermKey& a, const TermKey& b, double f) {
    if (a.size() != b.size()) return false;
    for (std::size_t n = 0; n < a.size(); ++n)
        if (a[n].first != b[n].first || std::fabs(b[n].second - f * a[n].second) > 1e-12 * std::fabs(b[n].second))
            return false;
    return true;
}

// Each side's species and coefficients in order, made once: the duplicate
// search compares every pair of reactions.
struct SideKeys {
    TermKey reac, prod;
};

// What two reactions written for one process share, either read backwards:
// the third body and the two sides' species in order, the sides in order
// of their species. Only reactions of one such key are compared.
std::vector<int> process_key(const std::string& body, const SideKeys& k) {
    // Coefficients are left out because one process may be written with different multiples;
    // same_process compares them later.
    auto species = [](const TermKey& t) {
        std::vector<int> s;
        for (const auto& e : t) s.push_back(e.first);
        return s;
    };
    std::vector<int> a = species(k.reac), b = species(k.prod);
    // Ordering the sides gives A=B and B=A the same key.
    if (b < a) std::swap(a, b);
    std::vector<int> key(body.begin(), body.end());
    // No character or species number is -1, so the three parts cannot run into each other.
    key.push_back(-1);
    key.insert(key.end(), a.begin(), a.end());
    key.push_back(-1);
    key.insert(key.end(), b.begin(), b.end());
    return key;
}

// Two reactions, the second read forwards or backwards, are one process written twice when
// the species of each side match with all coefficients scaled by one factor (2A+2B=2C+2D is
// A+B=C+D) and explicit orders, if any, scale along (else the rate laws differ).
bool same_process(const Reaction& a, const SideKeys& ka, const Reaction& b, const SideKeys& kb, bool backwards) {
    const Side& br = backwards ? b.prod : b.reac;
    const Side& bp = backwards ? b.reac : b.prod;
    const TermKey& ar = ka.reac;
    const TermKey& ap = ka.prod;
    const TermKey& rr = backwards ? kb.prod : kb.reac;
    const TermKey& rp = backwards ? kb.reac : kb.prod;
    if (ar.empty() || rr.empty()) return false;
    // Taken from the first reactant and then required of both sides. With a as 2A+2B=2C+2D and b
    // as A+B=C+D, f is 0.5 throughout.
    const double f = rr[0].second / ar[0].second;
    if (!scaled(ar, rr, f) || !scaled(ap, rp, f)) return false;
    // Without explicit orders the orders equal the coefficients, which have just been compared.
    if (a.ford.empty() && a.rord.empty() && b.ford.empty() && b.rord.empty()) return true;
    // Read backwards, the forward orders of b belong to its products, so FORD and RORD change
    // places.
    const auto& bf = backwards ? b.rord : b.ford;
    const auto& bb = backwards ? b.ford : b.rord;
    return scaled(order_key(a.reac, a.ford), order_key(br, bf), f) &&
           scaled(order_key(a.prod, a.rord), order_key(bp, bb), f);
}
std::string body_key(const Side& s) {
    // Partner 0 is M, so (+M) gives "(+0)", distinct from the "+M" of a plain third body.
    if (s.falloff) return "(+" + std::to_string(s.partner) + ")";
    return s.m_terms ? "+M" : "";
}

void read_equation(const ReactionLine& head, const SpeciesIndex& idx, Reaction& r, const std::string& file,
                   Diagnostics& d) {
    // Marks the reaction but does not leave, so one line can yield several messages.
    auto fail = [&](const std::string& m) {
        d.reaction_error(file, head.line, m);
        r.ok = false;
    };
    if (head.text.size() > kMaxReactionLine) {
        fail("reaction line longer than " + std::to_string(kMaxReactionLine) + " characters");
        return;
    }
    auto tok = split_ws(head.text);
    if (tok.size() < 4) {
        fail("reaction line needs the equation and then A, beta and E");
        return;
    }
    // The last three words are the numbers and everything before is the equation, which may hold
    // blanks: "H2 + O2 = 2 OH 1.7E13 0 47780" leaves "H2+O2=2OH".
    const std::size_t ne = tok.size() - 3;
    for (int j = 0; j < 3; ++j)
        if (!parse_number(tok[ne + static_cast<std::size_t>(j)], r.rate[j])) {
            fail("malformed number '" + tok[ne + static_cast<std::size_t>(j)] + "' for " +
                 (j == 0 ? "A" : j == 1 ? "beta" : "E"));
        }
    std::string eq;
    for (std::size_t j = 0; j < ne; ++j) eq += tok[j];
    std::size_t p, alen;
    // The longest arrow goes first, since "<=>" contains "=>" and both contain "=".
    if ((p = eq.find("<=>")) != std::string::npos) {
        alen = 3;
        r.reversible = true;
    } else if ((p = eq.find("=>")) != std::string::npos) {
        alen = 2;
        r.reversible = false;
    } else if ((p = eq.find('=')) != std::string::npos) {
        alen = 1;
        r.reversible = true;
    } else {
        fail("no '=', '<=>' or '=>' in the equation");
        return;
    }
    std::string left = eq.substr(0, p), right = eq.substr(p + alen);
    // The search found the first arrow only, so a further '=' would be in the right part.
    if (right.find('=') != std::string::npos || left.find('<') != std::string::npos) {
        fail("more than one '=' in the equation");
        return;
    }
    std::string err;
    // Both sides are read even if the first fails, so each can report its own fault.
    if (!parse_side(left, idx, "reactants", r.reac, err)) fail(err);
    err.clear();
    if (!parse_side(right, idx, "products", r.prod, err)) fail(err);
    // parse_side leaves its terms in place when there are too many, which lets the reason be told
    // from an ordinary error.
    if (r.reac.terms.size() > 3) r.kind = "with more than 3 reactants";
    if (r.prod.terms.size() > 3 && r.kind.empty()) r.kind = "with more than 3 products";
    if (!r.ok) return;
    if (r.reac.m_terms != r.prod.m_terms) fail("third body M on one side only");
    if (r.reac.falloff != r.prod.falloff || r.reac.partner != r.prod.partner)
        fail("fall-off partner (+...) must be the same on both sides");
    if ((r.reac.falloff || r.prod.falloff) && (r.reac.m_terms || r.prod.m_terms))
        fail("both +M and a fall-off partner (+...)");
    // Judged after equal species were added up: 0.5H+0.5H counts as the whole number 1.
    for (const Side* s : {&r.reac, &r.prod})
        for (const auto& t : s->terms)
            if (!is_integral(t.coef)) r.real = true;
}

void read_aux(const ReactionLine& al, const SpeciesIndex& idx, Reaction& r,
              const std::string& file, Diagnostics& d) {
    const std::string& s = al.text;
    std::size_t i = 0;
    auto fail = [&](const std::string& m) {
        d.reaction_error(file, al.line, m);
        r.ok = false;
    };
    if (s.find('/') == std::string::npos) {
        // Only DUPLICATE stands without slashes; anything else is a reaction without its arrow.
        bool dup_only = true;
        for (const auto& w : split_ws(s)) dup_only = dup_only && (upper(w) == "DUP" || upper(w) == "DUPLICATE");
        if (!dup_only) {
            fail("no '=', '<=>' or '=>' in '" + trim(s) + "' (a reaction needs one; auxiliary data needs /.../)");
            return;
        }
    }
    // Each round takes one word and, if a slash follows, the text up to the closing slash. In "LOW
    // /1E10 0 0/ H2/2/" that is LOW with three numbers, then H2 with "2".
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        if (i >= s.size()) break;
        std::size_t j = i;
        while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j])) && s[j] != '/') ++j;
        std::string word = s.substr(i, j - i);
        i = j;
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        bool has_values = false;
        std::string values;
        if (i < s.size() && s[i] == '/') {
            std::size_t close = s.find('/', i + 1);
            // Unit names hold slashes (CAL/MOLE): the closing one is followed by a blank or the line's end.
            if (upper(word) == "UNITS")
                while (close != std::string::npos && close + 1 < s.size() &&
                       !std::isspace(static_cast<unsigned char>(s[close + 1])))
                    close = s.find('/', close + 1);
            if (close == std::string::npos) {
                fail("'/' of " + (word.empty() ? std::string("a value") : word) + " is not closed");
                // Without the closing slash there is no telling where the next word starts, so the
                // rest of the line is given up.
                return;
            }
            has_values = true;
            values = s.substr(i + 1, close - i - 1);
            i = close + 1;
        }
        if (word.empty()) {
            fail("value /" + values + "/ without a keyword or species");
            continue;
        }
        // Keywords match in any case, while species are looked up by the word as written.
        const std::string K = upper(word);
        std::vector<double> v;
        // n1 or n2 numbers between slashes.
        auto need = [&](std::optional<std::vector<double>>& slot, std::size_t n1, std::size_t n2) {
            std::string bad;
            // A second occurrence is reported before its numbers are looked at, and the first
            // values stay.
            if (slot) {
                fail(K + " given twice");
            } else if (has_values && !numbers(values, v, bad)) {
                fail("malformed number '" + bad + "' in " + K);
            } else if (!has_values || (v.size() != n1 && v.size() != n2)) {
                fail(K + " needs " + std::to_string(n1) + (n2 != n1 ? " or " + std::to_string(n2) : "") +
                     " numbers between slashes");
            } else {
                slot = v;
            }
        };
        if (K == "DUP" || K == "DUPLICATE") {
            r.dup = true;
        } else if (K == "LOW") {
            // Reading goes on after this message so that faults in the numbers are listed as well.
            if (!r.reac.falloff) fail("LOW on a reaction without a fall-off partner (+M)");
            need(r.low, 3, 3);
        } else if (K == "TROE") {
            if (!r.reac.falloff) fail("TROE on a reaction without a fall-off partner (+M)");
            // The count is kept, as it decides the form written later: 3 or 4.
            need(r.troe, 3, 4);
        } else if (K == "SRI") {
            if (!r.reac.falloff) fail("SRI on a reaction without a fall-off partner (+M)");
            // With three numbers the last two parameters get their defaults when the record is
            // made.
            need(r.sri, 3, 5);
        } else if (K == "REV") {
            if (!r.reversible) fail("REV on an irreversible reaction");
            need(r.rev, 3, 3);
        } else if (K == "LT") {
            need(r.lt, 2, 2);
        } else if (K == "RLT") {
            if (!r.reversible) fail("RLT on an irreversible reaction");
            need(r.rlt, 2, 2);
        } else if (K == "HV") {
            need(r.hv, 1, 1);
        } else if (K == "FORD" || K == "RORD") {
            auto t = split_ws(values);
            double o = 0.0;
            // The size test comes first, so t[0] is not touched when the values are missing.
            int k = t.size() == 2 ? idx.find(t[0]) : 0;
            if (!has_values || t.size() != 2) {
                fail(K + " needs a species and an order between slashes");
            } else if (k == 0) {
                fail("unknown species " + t[0] + " in " + K);
            } else if (!parse_number(t[1], o)) {
                fail("malformed number '" + t[1] + "' in " + K);
            } else if (K == "RORD" && !r.reversible) {
                fail("RORD on an irreversible reaction");
            } else {
                auto& list = K == "FORD" ? r.ford : r.rord;
                bool seen = false;
                // One order per species and direction: a repeated entry for a species not on the
                // side would be written as two entries.
                for (const auto& e : list) seen = seen || e.first == k;
                if (seen)
                    fail(K + " of " + t[0] + " given twice");
                else
                    list.emplace_back(k, o);
            }
        } else if (K == "UNITS") {
            if (r.units_given) fail("UNITS given twice");
            r.units_given = true;
            // Changes only this reaction's copy; the others keep the units of the section.
            for (const auto& w : split_ws(values))
                if (!apply_unit(w, r.units)) fail("unknown unit " + w + " in UNITS");
        } else if (std::find(unsupported_keywords().begin(), unsupported_keywords().end(), K) !=
                   unsupported_keywords().end()) {
            fail(K + " is not supported by the linking file");
            // Stops the reading of its remaining auxiliary lines and keeps the reaction out of the
            // duplicate search.
            r.refused = true;
            if (r.kind.empty()) r.kind = K;
            return;
        } else if (int k = idx.find(word); k != 0) {
            // Species names come last, so a keyword wins over a species spelled the same.
            double e = 0.0;
            auto t = split_ws(values);
            if (!has_values || t.size() != 1 || !parse_number(t[0], e)) {
                // Efficiencies need M itself: a fall-off reaction with a named partner such as
                // (+N2) has no mixture to weigh and takes none.
                fail("efficiency of " + word + " needs one number between slashes");
            } else if (!(r.reac.m_terms || (r.reac.falloff && r.reac.partner == 0))) {
                fail("efficiency of " + word + " on a reaction without a third body M");
            } else {
                bool seen = false;
                for (const auto& p : r.eff) seen = seen || p.first == k;
                if (seen)
                    fail("efficiency of " + word + " given twice");
                else
                    r.eff.emplace_back(k, e);
            }
        } else {
            fail("unknown keyword or species '" + word + "'");
        }
    }
}

}  // namespace

std::vector<std::string> build_reactions(const std::string& file, const std::vector<ReactionBlock>& blocks,
                                         const UnitChoice& units, const std::vector<ElementDef>& elements,
                                         const std::vector<SpeciesDef>& species, mx::LinkingFile& link,
                                         Diagnostics& d) {
    // Numbers follow positions in species, which interpret also uses for the species of the link.
    const SpeciesIndex idx(species);
    std::vector<Reaction> rx;
    rx.reserve(blocks.size());
    for (const auto& b : blocks) {
        Reaction r;
        r.line = b.head.line;
        r.units = units;
        read_equation(b.head, idx, r, file, d);
        // Auxiliary data is checked against the equation (arrow, M, fall-off), so it is read only
        // if that succeeded.
        if (r.ok)
            for (std::size_t a = 0; !r.refused && a < b.aux.size(); ++a) read_aux(b.aux[a], idx, r, file, d);
        rx.push_back(std::move(r));
    }

    // Checks that need the whole reaction.
    for (auto& r : rx) {
        if (!r.ok) continue;
        auto fail = [&](const std::string& m) {
            d.reaction_error(file, r.line, m);
            r.ok = false;
        };
        // The record writer dereferences low for every fall-off reaction, so it must be present
        // from here on.
        if (r.reac.falloff && !r.low) fail("fall-off reaction without LOW parameters");
        if (r.troe && r.sri) fail("both TROE and SRI on one reaction");
        // A third-body record has limtbs slots, and the writer fills them without a further test.
        if (static_cast<int>(r.eff.size()) > link.limtbs)
            fail("more than " + std::to_string(link.limtbs) + " third-body efficiencies");
        // Element balance (charge is the balance of the electron element E); species
        // without thermo data have no composition and were reported already.
        bool known = true;
        // A species without thermo data has zeros for its composition and would bring a false
        // imbalance, so such a reaction is not balanced at all.
        for (const Side* s : {&r.reac, &r.prod})
            for (const auto& t : s->terms) known = known && species[static_cast<std::size_t>(t.species - 1)].have_thermo;
        for (std::size_t m = 0; known && m < elements.size(); ++m) {
            double in = 0.0, out = 0.0, scale = 0.0;
            for (const auto& t : r.reac.terms) in += t.coef * species[static_cast<std::size_t>(t.species - 1)].comp[m];
            for (const auto& t : r.prod.terms)
                out += t.coef * species[static_cast<std::size_t>(t.species - 1)].comp[m];
            scale = std::max({1.0, std::fabs(in), std::fabs(out)});
            // Relative, so that coefficients like 0.333333333333 are not refused for rounding. For
            // H2+O2=H2O hydrogen gives 2 and 2, but oxygen 2 and 1, which is reported. The loop
            // continues, so each unbalanced element gets its message.
            if (std::fabs(in - out) > 1e-9 * scale) {
                auto num = [](double x) {
                    // to_string gives six decimals; "2.000000" becomes "2" and "1.500000" becomes
                    // "1.5".
                    std::string s = std::to_string(x);
                    while (s.size() > 1 && s.back() == '0') s.pop_back();
                    if (!s.empty() && s.back() == '.') s.pop_back();
                    return s;
                };
                const std::string what = upper(elements[m].name) == "E" ? "charge (electrons E)"
                                                                        : "element " + elements[m].name;
                fail("unbalanced reaction: " + what + " " + num(in) + " among the reactants, " + num(out) +
                     " among the products");
            }
        }
        if (r.ok && (!r.ford.empty() || !r.rord.empty())) {
            // Counts what the order record will hold: one entry per term plus one per explicit
            // order of a species not on that side. A+B=C with a FORD for D makes 4. The later
            // resize to limord relies on this bound.
            std::size_t n = r.reac.terms.size() + r.prod.terms.size();
            for (const auto& [k, o] : r.ford)
                if (std::none_of(r.reac.terms.begin(), r.reac.terms.end(), [&](const Term& t) { return t.species == k; }))
                    ++n;
            for (const auto& [k, o] : r.rord)
                if (std::none_of(r.prod.terms.begin(), r.prod.terms.end(), [&](const Term& t) { return t.species == k; }))
                    ++n;
            if (static_cast<int>(n) > link.limord)
                fail("more than " + std::to_string(link.limord) + " reaction-order entries");
        }
    }

    // Duplicates: the same species and coefficients up to a common factor, the same third
    // body, in the same direction or (when either reaction is reversible) in the opposite one.
    // A refused reaction was not read to its end and may lack its DUPLICATE.
    {
        std::vector<SideKeys> keys(rx.size());
        std::map<std::vector<int>, std::vector<std::size_t>> alike;  // reactions in order, by process key
        // The pointers stay valid while the map grows, because inserting into a std::map does not
        // move its other values.
        std::vector<const std::vector<std::size_t>*> group(rx.size());
        for (std::size_t i = 0; i < rx.size(); ++i) {
            keys[i] = {key_of(rx[i].reac), key_of(rx[i].prod)};
            std::vector<std::size_t>& g = alike[process_key(body_key(rx[i].reac), keys[i])];
            g.push_back(i);
            group[i] = &g;
        }
        for (std::size_t i = 0; i < rx.size(); ++i) {
            // An empty side means that the equation could not be read, so there is nothing to
            // compare.
            if (rx[i].reac.terms.empty() || rx[i].prod.terms.empty() || rx[i].refused) continue;
            for (const std::size_t j : *group[i]) {
                // Members are in ascending order, so each pair is looked at once, from its later
                // reaction.
                if (j >= i) break;
                if (rx[j].refused) continue;
                const bool same = same_process(rx[j], keys[j], rx[i], keys[i], false);
                // A+B=>C+D and C+D=>A+B are two separate one-way processes; the opposite direction
                // matters only if one of them also runs backwards.
                const bool reversed =
                    same_process(rx[j], keys[j], rx[i], keys[i], true) && (rx[i].reversible || rx[j].reversible);
                if (!same && !reversed) continue;
                if (!rx[i].dup || !rx[j].dup) {
                    d.reaction_error(file, rx[i].line,
                            "duplicate of the reaction on line " + std::to_string(rx[j].line) +
                                " but not both declared DUPLICATE");
                    rx[i].ok = false;
                }
                // Stops at the earliest match, so a reaction gets at most one such message.
                break;
            }
        }
    }

    std::vector<std::string> unconverted;
    for (const auto& r : rx)
        if (!r.ok) unconverted.push_back(r.kind.empty() ? "in error" : r.kind);
    // All or nothing: leaving out just the failed ones would shift the numbers of the others and
    // yield a mechanism that differs from the input.
    if (!unconverted.empty()) return unconverted;

    for (std::size_t i = 0; i < rx.size(); ++i) {
        const Reaction& r = rx[i];
        const double ek = r.units.e_to_kelvin;
        // A per-molecule constant of order n is multiplied by Avogadro's number to the power n -
        // 1: a first-order one is unchanged, a second-order one gets one factor, a third-order one
        // two.
        auto a_factor = [&](double order) { return r.units.molecules ? std::pow(kAvogadro, order - 1.0) : 1.0; };
        const int ir = static_cast<int>(i) + 1;
        const bool third = r.reac.m_terms > 0;
        // The orders serve the unit conversion alone. An explicit order replaces the coefficient
        // of its species.
        double fwd_order = 0.0, rev_order = 0.0;
        for (const auto& t : r.reac.terms) {
            double o = t.coef;
            for (const auto& [k, v] : r.ford)
                if (k == t.species) o = v;
            fwd_order += o;
        }
        // An order given for a species that is not a reactant still multiplies the rate, so it
        // counts too.
        for (const auto& [k, v] : r.ford)
            if (std::none_of(r.reac.terms.begin(), r.reac.terms.end(), [&](const Term& t) { return t.species == k; }))
                fwd_order += v;
        for (const auto& t : r.prod.terms) {
            double o = t.coef;
            for (const auto& [k, v] : r.rord)
                if (k == t.species) o = v;
            rev_order += o;
        }
        for (const auto& [k, v] : r.rord)
            if (std::none_of(r.prod.terms.begin(), r.prod.terms.end(), [&](const Term& t) { return t.species == k; }))
                rev_order += v;
        // A plain +M adds one concentration in both directions. For (+M) the extra order applies
        // to the low-pressure limit only and is added there.
        if (third) {
            fwd_order += 1.0;
            rev_order += 1.0;
        }

        mx::LinkReaction lr;
        lr.rate = {r.rate[0] * a_factor(fwd_order), r.rate[1], r.rate[2] * ek};
        // Reactants fill the slots from 0 and products from 3, so limspr must be at least 6;
        // unused slots stay 0.
        lr.coef.assign(static_cast<std::size_t>(link.limspr), 0);
        lr.species.assign(static_cast<std::size_t>(link.limspr), 0);
        std::vector<double> realc(static_cast<std::size_t>(link.limspr), 0.0);
        for (std::size_t n = 0; n < r.reac.terms.size(); ++n) {
            lr.species[n] = r.reac.terms[n].species;
            // Reactants carry a minus sign. For a real reaction the whole numbers stay 0 and realc
            // holds the coefficients.
            if (!r.real) lr.coef[n] = -static_cast<int>(std::lround(r.reac.terms[n].coef));
            realc[n] = -r.reac.terms[n].coef;
        }
        for (std::size_t n = 0; n < r.prod.terms.size(); ++n) {
            lr.species[3 + n] = r.prod.terms[n].species;
            if (!r.real) lr.coef[3 + n] = static_cast<int>(std::lround(r.prod.terms[n].coef));
            realc[3 + n] = r.prod.terms[n].coef;
        }
        const int slots = static_cast<int>(r.reac.terms.size() + r.prod.terms.size());
        // The size counts the species and the sign tells the direction: H+O2=O+OH gives 4, the
        // same with "=>" gives -4.
        lr.reversibility = r.reversible ? slots : -slots;
        lr.aux = static_cast<int>(r.reac.terms.size());
        link.reactions.push_back(lr);

        if (r.real) link.realcoef.push_back({ir, realc});
        // Converted with the reverse order, which differs from the forward one when the sides have
        // different numbers of molecules.
        if (r.rev) link.reverse.push_back({ir, {(*r.rev)[0] * a_factor(rev_order), (*r.rev)[1], (*r.rev)[2] * ek}});
        if (r.reac.falloff) {
            mx::LinkFallOff f;
            f.reaction = ir;
            f.partner = r.reac.partner;
            // Index 7 is the highest one used below, so nfopar must be at least 8.
            f.params.assign(static_cast<std::size_t>(link.nfopar), 0.0);
            // The low-pressure limit is one order higher than the rate itself: for H+O2(+M) the
            // rate has order 2 and LOW order 3.
            f.params[0] = (*r.low)[0] * a_factor(fwd_order + 1.0);
            f.params[1] = (*r.low)[1];
            f.params[2] = (*r.low)[2] * ek;
            if (r.troe) {
                // The form is 1 for LOW alone, 2 for SRI, and 3 or 4 for TROE with as many
                // parameters.
                f.form = r.troe->size() == 4 ? 4 : 3;
                for (std::size_t j = 0; j < r.troe->size(); ++j) f.params[3 + j] = (*r.troe)[j];
            } else if (r.sri) {
                f.form = 2;
                // Set before the copy, so five given numbers overwrite these and three leave them.
                f.params[6] = 1.0;  // d and e of the three-parameter form
                f.params[7] = 0.0;
                for (std::size_t j = 0; j < r.sri->size(); ++j) f.params[3 + j] = (*r.sri)[j];
            } else {
                f.form = 1;
            }
            link.falloff.push_back(f);
        }
        // Written even without efficiencies, with count 0, because the record itself marks the
        // reaction as one with M. A named fall-off partner gets none.
        if (third || (r.reac.falloff && r.reac.partner == 0)) {
            mx::LinkThirdBody t;
            t.reaction = ir;
            // Tells how many of the limtbs slots are in use; the rest are zeros.
            t.count = static_cast<int>(r.eff.size());
            t.species.assign(static_cast<std::size_t>(link.limtbs), 0);
            t.eff.assign(static_cast<std::size_t>(link.limtbs), 0.0);
            for (std::size_t j = 0; j < r.eff.size(); ++j) {
                t.species[j] = r.eff[j].first;
                t.eff[j] = r.eff[j].second;
            }
            link.thirdbody.push_back(t);
        }
        if (r.lt) link.landau.push_back({ir, *r.lt});
        if (r.rlt) link.rlandau.push_back({ir, *r.rlt});
        if (r.hv) link.wavelength.push_back({ir, *r.hv});
        // One explicit order is enough for the record to list all orders of both directions, the
        // implied ones included.
        if (!r.ford.empty() || !r.rord.empty()) {
            mx::LinkOrder o;
            o.reaction = ir;
            auto add = [&](int sp, double v) {
                o.species.push_back(sp);
                o.order.push_back(v);
            };
            for (const auto& t : r.reac.terms) {
                double v = t.coef;
                for (const auto& [k, x] : r.ford)
                    if (k == t.species) v = x;
                // A negative number marks a forward order, a positive one a reverse order. For A=B
                // with A as 1, B as 2 and FORD /A 0.5/, the species are -1 and 2 and the orders
                // 0.5 and 1.
                add(-t.species, v);
            }
            for (const auto& [k, x] : r.ford)
                if (std::none_of(r.reac.terms.begin(), r.reac.terms.end(), [&](const Term& t) { return t.species == k; }))
                    add(-k, x);
            for (const auto& t : r.prod.terms) {
                double v = t.coef;
                for (const auto& [k, x] : r.rord)
                    if (k == t.species) v = x;
                add(t.species, v);
            }
            for (const auto& [k, x] : r.rord)
                if (std::none_of(r.prod.terms.begin(), r.prod.terms.end(), [&](const Term& t) { return t.species == k; }))
                    add(k, x);
            // Pads with zeros to the fixed length; the earlier count check ensures that nothing is
            // cut off.
            o.species.resize(static_cast<std::size_t>(link.limord), 0);
            o.order.resize(static_cast<std::size_t>(link.limord), 0.0);
            link.orders.push_back(o);
        }
    }
    // Empty at this point, which tells the caller that every reaction was converted.
    return unconverted;
}

}  // namespace mvinterp
