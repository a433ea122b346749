// The hand-written C-alpha line matcher against a backtracking regular-expression engine:
// the same verdict, the same chain token and the same residue-number token on every line.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "structure_parse.hpp"

namespace StructureParse {
namespace {

// White space is exactly blank, tab, line feed, carriage return and form feed: the engine's
// own \s would add the vertical tab, so every class is spelled out.
constexpr const char* ws = "[ \\t\\n\\r\\f]";

std::string number_group() { return std::string("(-?[0-9]{1,4})"); }

std::string coordinates() {
    const std::string coordinate = "-?[0-9]+\\.[0-9]+";
    return std::string(ws) + "*" + coordinate + ws + "*" + coordinate + ws + "*" + coordinate;
}

std::string head() { return std::string("^ATOM") + ws + "*-?[0-9]+" + ws + "*CA" + ws + "*[A-Za-z0-9]?[A-Z]{3}" + ws; }

// The pattern with its chain token optional, as chains_check_pdb uses it.
const std::regex& optional_chain_regex() {
    static const std::regex re(head() + "([a-zA-Z0-9_]?)" + ws + "*" + number_group() + coordinates(),
                               std::regex::ECMAScript);
    return re;
}

// The pattern with its chain token fixed to `chain` (a letter, digit, "_" or nothing).
std::regex exact_chain_regex(const std::string& chain) {
    return std::regex(head() + "(" + chain + ")" + ws + "*" + number_group() + coordinates(), std::regex::ECMAScript);
}

struct Verdict {
    bool matched = false;
    std::string chain;
    std::string residue_number;
    bool operator==(const Verdict&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Verdict& v) {
    if (!v.matched) return os << "no match";
    return os << "chain \"" << v.chain << "\", residue number \"" << v.residue_number << "\"";
}

Verdict by_regex(const std::string& line, const std::regex& re) {
    std::smatch m;
    if (!std::regex_search(line, m, re)) return {};
    return {true, m[1].str(), m[2].str()};
}

Verdict by_matcher(const CaLine& ca) {
    if (!ca.matched) return {};
    return {true, std::string(ca.chain), std::string(ca.residue_number)};
}

// Printable form of a line for failure messages.
std::string shown(const std::string& line) {
    std::string out;
    for (char c : line) {
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\f': out += "\\f"; break;
            case '\v': out += "\\v"; break;
            default: out += c;
        }
    }
    return '"' + out + '"';
}

const std::vector<std::string> chain_choices = {"", "A", "B", "P", "a", "1", "_", "9"};

const std::regex& exact_regex_for(const std::string& chain) {
    static std::vector<std::regex> cache = [] {
        std::vector<std::regex> v;
        for (const std::string& c : chain_choices) v.push_back(exact_chain_regex(c));
        return v;
    }();
    for (std::size_t i = 0; i < chain_choices.size(); ++i)
        if (chain_choices[i] == chain) return cache[i];
    throw std::logic_error("no regex for chain " + chain);
}

// Compares both forms on one line; returns false (after reporting) on the first difference.
bool agrees(const std::string& line) {
    const Verdict expected = by_regex(line, optional_chain_regex());
    const Verdict actual = by_matcher(match_ca_line(line));
    EXPECT_EQ(actual, expected) << "optional chain, line " << shown(line);
    if (actual != expected) return false;
    for (const std::string& chain : chain_choices) {
        const Verdict exact_expected = by_regex(line, exact_regex_for(chain));
        const Verdict exact_actual = by_matcher(match_ca_line(line, chain));
        EXPECT_EQ(exact_actual, exact_expected) << "chain \"" << chain << "\", line " << shown(line);
        if (exact_actual != exact_expected) return false;
    }
    return true;
}

TEST(CaPattern, GreedyAndBacktrackingCases) {
    struct Case {
        const char* line;
        bool matched;
        const char* chain;
        const char* residue_number;
    };
    const Case cases[] = {
        // Ordinary lines: chain letter, blank chain column, digit and "_" chains, negative numbers.
        {"ATOM      2  CA  ALA A   1      11.104   6.134  -6.504  1.00  0.00           C", true, "A", "1"},
        {"ATOM      2  CA  ALA     1      11.104   6.134  -6.504  1.00  0.00           C", true, "", "1"},
        {"ATOM      2  CA  ALA 1  -3      11.104   6.134  -6.504", true, "1", "-3"},
        {"ATOM      2  CA  ALA _0012      11.104   6.134  -6.504", true, "_", "0012"},
        {"ATOM     -2  CA  ALA A-999      -1.104  -6.134  -6.504", true, "A", "-999"},
        // An alternate-location letter or digit before the residue name.
        {"ATOM      2  CA AALA A   1      11.104   6.134  -6.504", true, "A", "1"},
        {"ATOM      2  CA 1GLY B  17      11.104   6.134  -6.504", true, "B", "17"},
        {"ATOM 2 CA ALAA 5 1 1.0 2.0 3.0", true, "5", "1"},
        {"ATOM 2 CA ALAA 5 1.0 2.0 3.0", true, "", "5"},
        // Two or more digits right after the separator: the first digit becomes the chain.
        {"ATOM      2  CA  ALA  12      11.104   6.134  -6.504", true, "", "12"},
        {"ATOM      2  CA  ALA 12       11.104   6.134  -6.504", true, "1", "2"},
        {"ATOM      2  CA  ALA 1234     11.104   6.134  -6.504", true, "1", "234"},
        {"ATOM      2  CA  ALA 12345    11.104   6.134  -6.504", true, "1", "2345"},
        // A one-digit number after the separator becomes the chain when the x coordinate
        // can lend the residue number a digit; otherwise it stays the number.
        {"ATOM      2  CA  ALA 7    11.104   6.134  -6.504", true, "7", "1"},
        {"ATOM      2  CA  ALA 7    1.104   6.134  -6.504", true, "", "7"},
        // The residue number running into the x coordinate.
        {"ATOM      2  CA  ALA A12345.678   6.134  -6.504", true, "A", "1234"},
        {"ATOM      2  CA  ALA A 123.678   6.134  -6.504", true, "A", "12"},
        {"ATOM      2  CA  ALA A  -12.345 6.134  -6.504", true, "A", "-1"},
        {"ATOM      2  CA  ALA A  7.5 6.134  -6.504", false, "", ""},
        {"ATOM      2  CA  ALA A 12345678.5 6.134 -6.504", true, "A", "1234"},
        // Coordinates run together: a fraction hands its last digits to the next number.
        {"ATOM 2 CA ALA A 1 1.23.45.6", true, "A", "1"},
        {"ATOM 2 CA ALA A 1 1.2.3.4", false, "", ""},
        {"ATOM 2 CA ALA A 1 1.2-3.4-5.6", true, "A", "1"},
        // Fields packed without the PDB columns.
        {"ATOM2CAALA A1 1.0 2.0 3.0", true, "A", "1"},
        {"ATOM\t2\tCA\tALA\tA\t1\t1.0\t2.0\t3.0", true, "A", "1"},
        {"ATOM\f2\rCA\rALA\f\f1\r1.0\f2.0\r3.0", true, "", "1"},
        // Failures: record, atom, residue name, separator, insertion code, width, decimal point.
        {"HETATM    2  CA  ALA A   1      11.104   6.134  -6.504", false, "", ""},
        {" ATOM     2  CA  ALA A   1      11.104   6.134  -6.504", false, "", ""},
        {"ATOM      2  CB  ALA A   1      11.104   6.134  -6.504", false, "", ""},
        {"ATOM      2  CA  Ala A   1      11.104   6.134  -6.504", false, "", ""},
        {"ATOM      2  CA  AL1 A   1      11.104   6.134  -6.504", false, "", ""},
        {"ATOM      2  CA   AL A   1      11.104   6.134  -6.504", false, "", ""},
        {"ATOM      2  CA  ALA  A   1     11.104   6.134  -6.504", false, "", ""},
        {"ATOM      2  CA  ALA A  52A     11.104   6.134  -6.504", false, "", ""},
        {"ATOM      2  CA  ALA A12345     11.104   6.134  -6.504", false, "", ""},
        {"ATOM      2  CA  ALA A   1      11       6.134  -6.504", false, "", ""},
        {"ATOM      2  CA  ALA A   1      11.104   6.134  -6.", false, "", ""},
        {"ATOM      2  CA  ALA A   1      11.104   6.134", false, "", ""},
        {"ATOM      2  CA  ALA\vA   1      11.104   6.134  -6.504", false, "", ""},
        {"ATOM         CA  ALA A   1      11.104   6.134  -6.504", false, "", ""},
        {"ATOM", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        const Verdict expected = c.matched ? Verdict{true, c.chain, c.residue_number} : Verdict{};
        EXPECT_EQ(by_matcher(match_ca_line(c.line)), expected) << shown(c.line);
        // The engine reads these lines the same way: the table is checked against it too.
        EXPECT_EQ(by_regex(c.line, optional_chain_regex()), expected) << "regex, " << shown(c.line);
        EXPECT_TRUE(agrees(c.line));
        // The line's own line feed changes nothing.
        EXPECT_EQ(by_matcher(match_ca_line(std::string(c.line) + "\n")), expected) << shown(c.line);
    }
}

TEST(CaPattern, ExactChainForm) {
    // The chain token matches the given text only: "A" takes no blank column; the empty
    // chain takes a blank column, and a line whose digit the optional form takes as chain.
    const std::string blank = "ATOM      2  CA  ALA     1      11.104   6.134  -6.504";
    const std::string chain_a = "ATOM      2  CA  ALA A   1      11.104   6.134  -6.504";
    const std::string packed = "ATOM      2  CA  ALA 12       11.104   6.134  -6.504";
    EXPECT_EQ(by_matcher(match_ca_line(blank, "")), (Verdict{true, "", "1"}));
    EXPECT_EQ(by_matcher(match_ca_line(blank, "A")), Verdict{});
    EXPECT_EQ(by_matcher(match_ca_line(chain_a, "")), Verdict{});
    EXPECT_EQ(by_matcher(match_ca_line(chain_a, "A")), (Verdict{true, "A", "1"}));
    EXPECT_EQ(by_matcher(match_ca_line(chain_a, "B")), Verdict{});
    EXPECT_EQ(by_matcher(match_ca_line(packed, "1")), (Verdict{true, "1", "2"}));
    EXPECT_EQ(by_matcher(match_ca_line(packed, "")), (Verdict{true, "", "12"}));
    for (const std::string& line : {blank, chain_a, packed}) EXPECT_TRUE(agrees(line));
}

// Small deterministic generator: the engine's raw output only, so every platform draws the
// same lines.
class Draw {
public:
    explicit Draw(std::uint32_t seed) : engine_(seed) {}
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(engine_() % n); }
    bool chance(std::size_t percent) { return below(100) < percent; }
    template <class T>
    const T& pick(const std::vector<T>& v) {
        return v[below(v.size())];
    }

private:
    std::mt19937 engine_;
};

const std::vector<std::string> pieces = {
    "ATOM", "CA", "ALA", "GLY", "UNK", "A",  "B",  "P",  "_",  "a",  "Z",  "-",  ".",  ".",  " ",
    " ",    " ",  "  ",  "\t",  "\r", "\f", "\v", "0",  "1",  "2",  "5",  "9",  "12", "123", "1234",
    "12345", "1.5", "-1.0", "11.104", "x", "\n",
};

std::string gap(Draw& d) {
    static const std::vector<std::string> gaps = {"", "", " ", " ", "  ", "   ", "\t", " \t", "\f", "\r", "\n", "\v"};
    return d.pick(gaps);
}

std::string digits(Draw& d, std::size_t max) {
    std::string s;
    const std::size_t n = d.below(max + 1);
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + d.below(10));
    return s;
}

std::string maybe_minus(Draw& d) { return d.chance(25) ? "-" : ""; }

std::string coordinate(Draw& d) {
    std::string s = maybe_minus(d) + digits(d, 4);
    if (!d.chance(8)) s += '.';
    return s + digits(d, 4);
}

// A line built token by token, each token right or slightly wrong.
std::string structured_line(Draw& d) {
    static const std::vector<std::string> records = {"ATOM", "ATOM", "ATOM", "ATOM", "HETATM", "ATO", "atom"};
    static const std::vector<std::string> atoms = {"CA", "CA", "CA", "CA", "CB", "C", "CAA", "N"};
    static const std::vector<std::string> alternates = {"", "", "", "A", "B", "1", "a", "_", " "};
    static const std::vector<std::string> names = {"ALA", "GLY", "UNK", "MSE", "TRP", "Ala", "AL", "ALAA", "A1A", "AB"};
    static const std::vector<std::string> separators = {" ", " ", " ", "\t", "\f", "\r", "", "  ", "\v", "x"};
    static const std::vector<std::string> chains = {"A", "A", "B", "P", "", "", "1", "9", "_", "a", "-", "AB"};
    std::string s = d.pick(records) + gap(d) + maybe_minus(d) + digits(d, 5) + gap(d) + d.pick(atoms) + gap(d) +
                    d.pick(alternates) + d.pick(names) + d.pick(separators) + d.pick(chains) + gap(d) +
                    maybe_minus(d) + digits(d, 6);
    if (d.chance(10)) s += d.pick(std::vector<std::string>{"A", "B", "x", "."});
    s += gap(d) + coordinate(d) + gap(d) + coordinate(d) + gap(d) + coordinate(d);
    if (d.chance(30)) s += "  1.00 20.00           C";
    return s;
}

// A line of random pieces, usually starting like a C-alpha line.
std::string random_line(Draw& d) {
    std::string s = d.chance(80) ? "ATOM" : "";
    const std::size_t n = d.below(30);
    for (std::size_t i = 0; i < n; ++i) s += d.pick(pieces);
    return s;
}

const std::vector<std::string> real_lines = {
    "ATOM      2  CA  SER P  71      48.470  37.093  73.546  1.00 40.53           C",
    "ATOM   1077  CA  TRP P 212      25.402  18.014  49.012  1.00 13.83           C",
    "ATOM     10  CA  THR A  36      66.712 115.108 -77.993  1.00 91.12           C",
    "ATOM   4540  CA  UNK C   1      89.530 152.210 -15.806  1.00 99.99           C",
    "ATOM   2563  CA  ARG B  32     121.322 131.104-101.345  1.00 99.14           C",
    "ATOM      1  CA AGLY _-999    -1.000  -2.000  -3.000  0.50 10.00           C",
    "ATOM     12  CA  LEU    1234 1234.567-999.999  12.345  1.00  0.00           C",
    "ATOM  99999  CA  VAL 9   5       0.000   0.000   0.000  1.00  0.00           C",
};

// A real line with a few characters deleted, inserted, replaced, or the line cut short.
std::string mutated_line(Draw& d) {
    static const std::string alphabet = "0123456789-. \t\r\f\vATOMCLYSa_Zx";
    std::string s = d.pick(real_lines);
    const std::size_t n = 1 + d.below(4);
    for (std::size_t k = 0; k < n && !s.empty(); ++k) {
        const std::size_t at = d.below(s.size());
        switch (d.below(5)) {
            case 0: s.erase(at, 1 + d.below(3)); break;
            case 1: s.insert(at, 1, alphabet[d.below(alphabet.size())]); break;
            case 2: s[at] = alphabet[d.below(alphabet.size())]; break;
            case 3: s.resize(at); break;
            default: {
                // Squeeze a run of blanks, so that fields touch.
                std::size_t end = at;
                while (end < s.size() && s[end] == ' ') ++end;
                s.erase(at, end - at);
            }
        }
    }
    return s;
}

TEST(CaPattern, AgreesWithRegexOnGeneratedLines) {
    Draw d(20240611);
    std::size_t matched = 0;
    std::size_t failures = 0;
    constexpr std::size_t per_kind = 20000;
    for (std::size_t i = 0; i < 3 * per_kind && failures < 10; ++i) {
        const std::string line = i < per_kind ? structured_line(d) : i < 2 * per_kind ? random_line(d) : mutated_line(d);
        if (!agrees(line)) ++failures;
        if (match_ca_line(line).matched) ++matched;
    }
    EXPECT_EQ(failures, 0u);
    // The generators must reach both verdicts often, or the comparison proves little.
    EXPECT_GT(matched, 6000u);
    EXPECT_LT(matched, 54000u);
}

TEST(CaPattern, EveryPrefixOfRealLines) {
    // Short lines: each real line cut at every length, with and without its line feed.
    for (const std::string& line : real_lines)
        for (std::size_t n = 0; n <= line.size(); ++n) {
            const std::string cut = line.substr(0, n);
            EXPECT_TRUE(agrees(cut));
            EXPECT_TRUE(agrees(cut + "\n"));
        }
}

TEST(CaPattern, VeryLongLinesNeedNoRecursion) {
    // A million blanks in a gap neither overflow the stack nor change the verdict.
    const std::string blanks(1'000'000, ' ');
    EXPECT_FALSE(match_ca_line("ATOM" + blanks).matched);
    const std::string spread = "ATOM" + blanks + "2 CA ALA B" + blanks + "7" + blanks + "1.0 2.0" + blanks + "3.0\n";
    const CaLine ca = match_ca_line(spread);  // views into `spread`
    EXPECT_TRUE(ca.matched);
    EXPECT_EQ(ca.chain, "B");
    EXPECT_EQ(ca.residue_number, "7");
    const std::string many_digits(1'000'000, '7');
    EXPECT_FALSE(match_ca_line("ATOM 2 CA ALA A 1 1." + many_digits + "." + many_digits).matched);
    EXPECT_TRUE(match_ca_line("ATOM 2 CA ALA A 1 1." + many_digits + ".5 3.0").matched);
}

}  // namespace
}  // namespace StructureParse
