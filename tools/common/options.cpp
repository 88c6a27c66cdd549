/*
 * Turns a tool's command line and its configuration file into lists of Given entries, each an
 * option name with its value as text, and writes settings back as TOML text. Both readers put
 * values in the same text form, a list joined by commas, so the set function of an option handles
 * either source. Numbers stay unparsed here: number() and its relatives read them later, when
 * apply() runs. The toml_ functions produce the text that read_config takes in. Whatever is wrong
 * with the input leaves as a UsageError with a one-line message, and configuration messages start
 * with the file and line.
 */
#include "tools/common/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <tuple>

namespace mx::cli {

namespace {

std::string in_quotes(std::string_view s) { return "'" + std::string(s) + "'"; }

// The cast to unsigned char is needed because std::tolower is undefined for a negative char, which
// a non-ASCII byte can be.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Levenshtein distance (insert, delete, replace, each costing 1) with one row of the table kept
// instead of all of it. Going from "tmp" to "temp" costs 1.
std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // row still holds the previous row to the right of j, so diag must save the upper-left
        // value before row[j - 1] overwrites it.
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

// One line of a configuration file, read left to right.
class ConfigLine {
public:
    // Keeps a view of the text, not a copy, so the string must outlive this object and stay
    // unchanged. read_config makes a new one for each line, and the readers return copies.
    ConfigLine(std::string_view text, std::string where) : s_(text), where_(std::move(where)) {}

    [[noreturn]] void fail(const std::string& what) const { throw UsageError(where_ + ": " + what); }
    void blanks() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t')) ++at_;
    }
    // True when only blanks or a comment remain. It is asked between tokens, so a # inside a
    // quoted string does not start a comment.
    bool done() {
        blanks();
        return at_ == s_.size() || s_[at_] == '#';
    }
    // Skips blanks first, then gives '\0' at the end of the line, so callers can compare the
    // result without a bounds check.
    char peek() {
        blanks();
        return at_ < s_.size() ? s_[at_] : '\0';
    }
    bool take(char c) {
        if (peek() != c) return false;
        ++at_;
        return true;
    }
    // Takes bare keys of letters, digits, - and _. A quoted key fails here, because the quote is
    // not in that set and nothing is read.
    std::string key() {
        blanks();
        const std::size_t start = at_;
        while (at_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[at_])) || s_[at_] == '-' ||
                                   s_[at_] == '_'))
            ++at_;
        if (at_ == start) fail("syntax error: a key is expected");
        return std::string(s_.substr(start, at_ - start));
    }
    std::string string_value() {
        if (!take('"')) fail("syntax error: a string is expected");
        std::string out;
        while (at_ < s_.size() && s_[at_] != '"') {
            char c = s_[at_++];
            if (c == '\\') {
                // A backslash as the last character leaves at_ at the end, so the check after the
                // loop reports an unterminated string.
                if (at_ == s_.size()) break;
                c = s_[at_++];
                if (c == 'n') c = '\n';
                else if (c == 't') c = '\t';
                else if (c != '"' && c != '\\') fail(std::string("syntax error: unknown escape \\") + c);
            }
            out += c;
        }
        if (at_ == s_.size()) fail("syntax error: unterminated string");
        ++at_;
        return out;
    }
    // A number or a boolean: the bare word.
    std::string word() {
        // Stops at a comma, bracket, blank or #, so "1e-3]" yields "1e-3" and leaves the bracket
        // for the caller. Whether the word is a number is not tested here.
        blanks();
        const std::size_t start = at_;
        while (at_ < s_.size() && s_[at_] != ',' && s_[at_] != ']' && s_[at_] != ' ' && s_[at_] != '\t' &&
               s_[at_] != '#')
            ++at_;
        if (at_ == start) fail("syntax error: a value is expected");
        return std::string(s_.substr(start, at_ - start));
    }
    const std::string& where() const { return where_; }

private:
    std::string_view s_;
    std::size_t at_ = 0;
    std::string where_;
};

bool is_bool(const std::string& w) { return w == "true" || w == "false"; }

}  // namespace

std::vector<std::string> close_names(const std::string& name, const std::vector<std::string>& known) {
    // By edit distance without regard to case, then by difference in length.
    std::vector<std::tuple<std::size_t, std::size_t, std::string>> scored;
    // Only the comparison ignores case; the names returned keep their spelling in known.
    const std::string l = lower(name);
    for (const std::string& k : known) {
        const std::size_t d = edit_distance(l, lower(k));
        const std::size_t len = k.size() > name.size() ? k.size() - name.size() : name.size() - k.size();
        // Allows one edit per three letters of the shorter name, and at least one. Lengths 4 and 5
        // allow 1 edit, lengths 9 and 10 allow 3.
        if (d <= std::max<std::size_t>(1, std::min(name.size(), k.size()) / 3)) scored.emplace_back(d, len, k);
    }
    // Only distance and length are compared, so the stable sort leaves equal candidates in the
    // order of known.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
    });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < scored.size() && i < 3; ++i) out.push_back(std::get<2>(scored[i]));
    return out;
}

std::string did_you_mean(const std::string& name, const std::vector<std::string>& known) {
    const std::vector<std::string> close = close_names(name, known);
    if (close.empty()) return "";
    std::string out = "; did you mean ";
    // Three names come out as "'a', 'b' or 'c'", two as "'a' or 'b'".
    for (std::size_t i = 0; i < close.size(); ++i)
        out += (i == 0 ? "" : i + 1 == close.size() ? " or " : ", ") + in_quotes(close[i]);
    return out + "?";
}

std::string choices_text(const std::vector<std::string>& names) {
    if (names.size() == 1) return "only " + names.front();
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return out;
}

// Declares the options to CLI11, parses, then rewords its exceptions as UsageError. The values
// come back in the order of options, not in the order typed.
CommandLine parse_command_line(int argc, const char* const* argv, const std::string& program,
                               const std::string& description, const std::vector<OptionInfo>& options,
                               const std::vector<std::string>& defaults, FrontEnd front) {
    CommandLine cl;
    CLI::App app{description, program};
    // Called without arguments, this removes CLI11's own help flag, which frees --help for the
    // tool's table.
    if (!front.builtin_help) app.set_help_flag();
    CLI::Option* config = nullptr;
    CLI::Option* print = nullptr;
    if (front.config_file) {
        config = app.add_option("--config", "read the options from a TOML file");
        const std::string print_help = "write the effective settings as TOML and stop";
        // Without the override, a form such as --print-config=false is an error instead of a
        // second way to set the flag.
        print = app.add_flag("--print-config", print_help)->disable_flag_override();
    }
    std::vector<CLI::Option*> added;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const OptionInfo& o = options[i];
        const std::string names = (o.alias.empty() ? "" : "-" + o.alias + ",") + "--" + o.name;
        std::string text = o.help;
        if (!o.unit.empty()) text += " [" + o.unit + "]";
        // defaults runs parallel to options by index and may be shorter; an empty entry shows no
        // default in the help.
        if (o.kind != ValueKind::flag && i < defaults.size() && !defaults[i].empty())
            text += " (default " + defaults[i] + ")";
        const std::string help = text;
        CLI::Option* opt = o.kind == ValueKind::flag ? app.add_flag(names, help) : app.add_option(names, help);
        // TakeAll makes CLI11 collect repeated values rather than reject them, so that once()
        // below can report the repetition in this program's wording.
        if (o.kind == ValueKind::flag) opt->disable_flag_override();
        else opt->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        // Same index as options, which the loop after parsing relies on. The app owns the objects,
        // so the pointers hold while it lives.
        added.push_back(opt);
    }
    // The help and extras exceptions derive from ParseError, so their handlers must stand before
    // the general one.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        // No values are filled in on this path, so the caller has to look at help before using the
        // rest, as parse() does.
        cl.help = true;
        return cl;
    } catch (const CLI::ExtrasError&) {
        // Worded as the other tools word them.
        const std::string first = app.remaining().empty() ? "" : app.remaining().front();
        throw UsageError((first.rfind('-', 0) == 0 ? "unknown option " : "unexpected argument ") + in_quotes(first));
    } catch (const CLI::ParseError& e) {
        // "--name: ... missing" for a value missing, "name was given a
        // disallowed flag override" for a value given to a flag.
        const std::string what = e.what();
        // Cuts the option name out of the message: "--tmax: ..." has start 2 and end 6, giving
        // "tmax". A name that matches no option falls through to CLI11's own text.
        const std::size_t start = what.rfind("--", 0) == 0 ? 2 : 0;
        const std::size_t end = what.find_first_of(": ", start);
        if (end != std::string::npos) {
            const std::string name = what.substr(start, end - start);
            for (const OptionInfo& o : options)
                if (o.name == name)
                    throw UsageError("option --" + name + (o.kind == ValueKind::flag ? " takes no value" : " needs a value"));
            if (name == "config") throw UsageError("option --config needs a value");
            if (name == "print-config") throw UsageError("option --print-config takes no value");
        }
        throw UsageError(what);
    }
    auto once = [](CLI::Option* o, const std::string& name) {
        if (o->count() > 1) throw UsageError("option --" + name + " is given more than once");
    };
    if (front.config_file) {
        once(config, "config");
        once(print, "print-config");
        if (config->count() == 1) cl.config = config->results().front();
        // An empty cl.config means no file to apply_given, so an empty name given explicitly must
        // stop here or it would be silently ignored.
        if (cl.config.empty() && config->count() == 1) throw UsageError("option --config: the file name is empty");
        cl.print_config = print->count() > 0;
    }
    for (std::size_t i = 0; i < options.size(); ++i) {
        CLI::Option* o = added[i];
        // Skipping absent options keeps their defaults and lets a configuration file or preset
        // still set them.
        if (o->count() == 0) continue;
        once(o, options[i].name);
        // A flag is stored as the text "true", the same as in a file. The empty last field marks
        // the command line, so apply() adds no place to its messages.
        cl.values.push_back({options[i].name, options[i].kind == ValueKind::flag ? "true" : o->results().front(), ""});
    }
    return cl;
}

std::vector<Given> read_config(const std::string& path, const std::vector<OptionInfo>& options) {
    std::ifstream in(path);
    if (!in) throw UsageError("option --config: cannot open '" + path + "'");
    std::vector<std::string> keys;
    for (const OptionInfo& o : options) keys.push_back(o.name);
    std::vector<Given> out;
    std::map<std::string, int> seen;
    std::string section;
    int number = 0;
    for (std::string text; std::getline(in, text);) {
        ++number;
        // getline leaves the carriage return of a CRLF line end, which would otherwise count as
        // part of a value.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        ConfigLine line(text, path + ":" + std::to_string(number));
        if (line.done()) continue;
        if (line.take('[')) {
            // Told at its first key, which is what a section would move.
            section = line.key();
            continue;
        }
        const std::string key = line.key();
        if (!section.empty())
            line.fail("key '" + key + "' is under section [" + section + "]; every key belongs at the top level");
        if (!line.take('=')) line.fail("syntax error after key '" + key + "': '=' is expected");
        const auto known = std::find(keys.begin(), keys.end(), key);
        // These two belong to the front end and not to the tool's table, so they are tested first;
        // otherwise they would be reported as unknown keys.
        if (key == "config" || key == "print-config") line.fail("key '" + key + "' cannot be set in a file");
        if (known == keys.end()) line.fail("unknown key '" + key + "'" + did_you_mean(key, keys));
        // emplace leaves an existing entry alone, so it->second is still the line of the first
        // occurrence.
        if (const auto [it, fresh] = seen.emplace(key, number); !fresh)
            line.fail("key '" + key + "' is given twice (first on line " + std::to_string(it->second) + ")");
        const ValueKind kind = options[static_cast<std::size_t>(known - keys.begin())].kind;
        std::string value;
        auto wrong = [&](const char* what) { line.fail("key '" + key + "' takes " + what); };
        if (kind == ValueKind::list || kind == ValueKind::names) {
            auto item = [&] {
                if (kind == ValueKind::names) {
                    if (line.peek() != '"') wrong("strings");
                    return line.string_value();
                }
                if (line.peek() == '"') wrong("numbers");
                std::string w = line.word();
                if (is_bool(w)) wrong("numbers");
                return w;
            };
            // "[300, 400]" becomes "300,400" and "[]" becomes empty text, which is left to the
            // option's set function to judge. After a comma another item is required, so "[1, ]"
            // is an error.
            std::vector<std::string> items;
            // A single value stands for a list of one.
            if (!line.take('[')) {
                items.push_back(item());
            } else if (!line.take(']')) {
                do items.push_back(item());
                while (line.take(','));
                if (!line.take(']')) line.fail("syntax error: the array of key '" + key + "' is not closed");
            }
            for (std::size_t i = 0; i < items.size(); ++i) value += (i ? "," : "") + items[i];
        } else if (kind == ValueKind::text) {
            if (line.peek() != '"') wrong("a string");
            value = line.string_value();
        } else {
            // Tested before word(), which would accept a quote or an opening bracket as part of a
            // bare word.
            if (line.peek() == '"' || line.peek() == '[') wrong(kind == ValueKind::flag ? "true or false" : "a number");
            value = line.word();
            // A flag must be true or false and a number must not be. Other words pass for a number
            // here and are checked when the option is set.
            if ((kind == ValueKind::flag) != is_bool(value)) wrong(kind == ValueKind::flag ? "true or false" : "a number");
        }
        // Only blanks or a comment may follow, so "a = 1 2" is rejected rather than cut to 1.
        if (!line.done()) line.fail("syntax error after the value of key '" + key + "'");
        out.push_back({key, value, line.where()});
    }
    return out;
}

std::string toml_real(double v) {
    char buf[40];
    // 17 significant digits bring back the same double when read again.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    std::string s = buf;
    // Marks whole values as TOML reals: 300 is written "300.0". The n in the set keeps "inf" and
    // "nan" from getting the suffix.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

std::string toml_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // Adds the backslash that string_value() removes again, for quotes and backslashes.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string toml_reals(const std::vector<double>& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + toml_real(v[i]);
    return out + "]";
}

std::string toml_strings(const std::vector<std::string>& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + toml_string(v[i]);
    return out + "]";
}

// Splits at commas and trims spaces around each name: "H2, O2" gives H2 and O2. Empty text is one
// empty item and so throws, which ensures at least one name.
std::vector<std::string> name_list(std::string_view text, std::string_view option) {
    std::vector<std::string> out;
    const std::string head = "option --" + std::string(option) + ": ";
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        std::string_view item = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (item.empty()) throw UsageError(head + "an empty name");
        if (std::find(out.begin(), out.end(), item) != out.end())
            throw UsageError(head + in_quotes(item) + " is given twice");
        out.emplace_back(item);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

void check_positive(double v, std::string_view option) {
    // Written as a negated comparison so that NaN, for which every comparison is false, is
    // rejected too; the checks below do the same.
    if (!(v > 0.0)) throw UsageError("option --" + std::string(option) + ": values must be positive");
}

void check_fraction(double v, std::string_view option) {
    if (!(v >= 0.0 && v <= 1.0)) throw UsageError("option --" + std::string(option) + ": values must lie in [0, 1]");
}

void check_open_fraction(double v, std::string_view option) {
    // Zero passes as the mark for a value not given, while 1 and NaN throw.
    if (v != 0.0 && !(v > 0.0 && v < 1.0))
        throw UsageError("option --" + std::string(option) + ": the value must lie in (0, 1)");
}

// Fits check_state to the RealCheck signature. No text is passed, so a message shows the shortest
// form of v.
void check_temperature(double v, std::string_view option) { check_state(v, option, kTemperatureRange); }

void check_pressure(double v, std::string_view option) { check_state(v, option, kPressureRange); }

}  // namespace mx::cli
