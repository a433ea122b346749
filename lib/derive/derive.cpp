// Deriving a pseudo-energy table from annotated membrane structures.
#include "derive/derive.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>

#include "error.hpp"
#include "file_io.hpp"
#include "membrane_model.hpp"
#include "text.hpp"
#include "null_stream.hpp"

namespace korval::derive {
namespace {

// Pair index of {a, b}, a <= b: the pairs of the letters before a, then b - a.
constexpr int pair_index_ordered(int a, int b) { return a * letter_count - a * (a - 1) / 2 + (b - a); }

// Classes whose lower bound lies in the last angstrom before the cut-off (13.95 and up).
constexpr int cutoff_shell_first_class = last_table_class - 9;

// Position in a flat table of all classes and pairs: the pairs of one class lie side by side, and
// the classes follow each other. The class must be at least first_table_class, and the pair must
// come from letter_pair_index or pair_index_ordered.
std::size_t cell(int distance_class, int pair) {
    return static_cast<std::size_t>((distance_class - first_table_class) * letter_pair_count + pair);
}

// The integral of r^alpha dr over the distances that a class collects.
double class_volume(int distance_class, double alpha) {
    const double lower = class_lower_bound(distance_class);
    const double upper = class_reach(distance_class);
    return (std::pow(upper, alpha + 1) - std::pow(lower, alpha + 1)) / (alpha + 1);
}

// Rounding a tiny negative number, or printing a negative zero, can give "-0.00000000"; the sign
// is removed so that equal values read the same in the table. Class energies do produce negative
// zero, since -log(1) is -0.0.
std::string fixed8(double value) {
    std::string text = format_fixed(value, 8);
    if (text == "-0.00000000") text = "0.00000000";
    return text;
}

// The cast to unsigned char is required: std::tolower is undefined for negative values other than
// EOF, which a plain char above 127 can be.
std::string lower_case(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string read_text_file(const std::string& path) {
    return read_or_fail(path, Layout::own_lines);
}

// The lines of a text, without their line feeds (and a carriage return before one).
// The lines of a list file, without their line ends (a line feed, a carriage return before
// it) and without the UTF-8 byte-order mark an editor may put at the start of the file.
std::vector<std::string> text_lines(const std::string& contents) {
    std::vector<std::string> lines;
    for (std::string line : StructureParse::split_lines(contents)) {
        // The line feed has to go first, since the carriage return is at the back only after that.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // While lines is still empty this is the first line of the file, the one place where a
        // byte-order mark is removed. Left in, it would become part of the first path or
        // identifier and would hide a leading '#'.
        if (lines.empty() && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
        lines.push_back(std::move(line));
    }
    return lines;
}

// A path as a message shows it: a NUL byte as \0.
std::string shown_path(const std::string& path) {
    std::string out;
    for (const char c : path) {
        if (c == '\0')
            out += "\\0";
        else
            out += c;
    }
    return out;
}

}  // namespace

// Orders the two letters first, so {a, b} and {b, a} share one counter. With L letters, row 0
// fills indices 0 to L - 1, {1, 1} has index L and {2, 2} has 2L - 1. Both arguments must lie in 0
// to letter_count - 1.
int letter_pair_index(int a, int b) { return a <= b ? pair_index_ordered(a, b) : pair_index_ordered(b, a); }

// Classes are a tenth of an angstrom wide and centred on k / 10: class 60 runs from 5.95 to 6.05.
// Keeping the numerator whole until the single division gives the same double for the upper bound
// of one class and the lower bound of the next.
double class_lower_bound(int distance_class) { return (2.0 * distance_class - 1) / 20; }
double class_upper_bound(int distance_class) { return (2.0 * distance_class + 1) / 20; }
// The distance up to which a class collects pairs. It differs from class_upper_bound in the last
// class only, which also takes what remains up to the 15 angstrom cut-off.
double class_reach(int distance_class) {
    return distance_class == last_table_class ? 15.0 : class_upper_bound(distance_class);
}

// ---- Counts -------------------------------------------------------------------------

PairCounts::PairCounts() : n_(static_cast<std::size_t>(table_class_count * letter_pair_count), 0) {}

// Adds the counters position by position; this works because the constructor gives each table the
// same size and layout. The skipped pairs are summed too, so counts of single structures can be
// merged in any order.
PairCounts& PairCounts::operator+=(const PairCounts& other) {
    for (std::size_t i = 0; i < n_.size(); ++i) n_[i] += other.n_[i];
    skipped += other.skipped;
    return *this;
}

// Sums one pair over the table classes. Pairs that count_pairs skipped are in no cell and so are
// missing from this sum, as from class_total and total.
std::uint64_t PairCounts::pair_total(int pair) const {
    std::uint64_t sum = 0;
    for (int k = first_table_class; k <= last_table_class; ++k) sum += at(k, pair);
    return sum;
}

std::uint64_t PairCounts::class_total(int distance_class) const {
    std::uint64_t sum = 0;
    for (int pair = 0; pair < letter_pair_count; ++pair) sum += at(distance_class, pair);
    return sum;
}

std::uint64_t PairCounts::total() const {
    std::uint64_t sum = 0;
    for (std::uint64_t v : n_) sum += v;
    return sum;
}

// Each entry of structure.pairs adds one count, either to a cell or to skipped, so total() plus
// skipped equals the length of the list.
PairCounts count_pairs(const PairList& structure) {
    PairCounts counts;
    for (const ScoredPair& pair : structure.pairs) {
        const int a = structure.names[pair.i];
        const int b = structure.names[pair.j];
        const int k = static_cast<int>(pair.distance_class);
        // The letter test must come before letter_pair_index, which would turn a letter outside
        // the alphabet into the index of another pair or one past the end. Classes below the table
        // would give a negative row.
        if (a >= letter_count || b >= letter_count || k < first_table_class) {
            ++counts.skipped;
            continue;
        }
        counts.add_pair(k, letter_pair_index(a, b));
    }
    return counts;
}

// ---- Reference states and energies --------------------------------------------------

const char* reference_name(Reference reference) {
    switch (reference) {
        case Reference::average: return "average";
        case Reference::dfire: return "dfire";
        case Reference::dfire_cutoff: return "dfire-cutoff";
    }
    return "";
}

// Compares with the names from reference_name, so the two functions cannot drift apart in
// spelling. The match is exact and case-sensitive, and reference keeps its old value when the
// result is false. A new enumerator has to be added to this loop as well as to the switch.
bool parse_reference(const std::string& text, Reference& reference) {
    for (Reference r : {Reference::average, Reference::dfire, Reference::dfire_cutoff})
        if (text == reference_name(r)) {
            reference = r;
            return true;
        }
    return false;
}

// Gives the count each cell would hold if the pair had no preference for any distance, in the
// layout of cell(). Expected counts are fractions, hence doubles.
std::vector<double> expected_counts(const PairCounts& counts, const Settings& settings) {
    std::vector<double> expected(static_cast<std::size_t>(table_class_count * letter_pair_count), 0.0);
    std::vector<double> pair_totals(letter_pair_count);
    for (int pair = 0; pair < letter_pair_count; ++pair)
        pair_totals[static_cast<std::size_t>(pair)] = static_cast<double>(counts.pair_total(pair));

    if (settings.reference == Reference::average) {
        const double n = static_cast<double>(counts.total());
        // Without any pairs the division below would be 0 / 0. The zeros returned instead make
        // class_energies leave each energy at 0.
        if (n == 0) return expected;
        for (int k = first_table_class; k <= last_table_class; ++k) {
            // The average state assumes that all pairs share one distance distribution. If a pair
            // occurs 200 times and a class holds 1000 of 10000 pairs, the cell expects 200 * 1000
            // / 10000 = 20.
            const double class_n = static_cast<double>(counts.class_total(k));
            for (int pair = 0; pair < letter_pair_count; ++pair)
                expected[cell(k, pair)] = pair_totals[static_cast<std::size_t>(pair)] * class_n / n;
        }
        return expected;
    }

    // The ideal gas: the share of the pairs in class k is V(k) over the volume of the
    // classes that set the scale (all of them, or the last angstrom before the cut-off).
    const bool shell = settings.reference == Reference::dfire_cutoff;
    const int scale_first = shell ? cutoff_shell_first_class : first_table_class;
    double scale_volume = 0;
    // Must cover the same classes as scale_count below. Then the expected counts add up to the
    // observed ones over the scale classes: over the whole table for dfire, over the final shell
    // for dfire_cutoff.
    for (int k = scale_first; k <= last_table_class; ++k) scale_volume += class_volume(k, settings.alpha);
    for (int pair = 0; pair < letter_pair_count; ++pair) {
        double scale_count = 0;
        if (shell) {
            for (int k = scale_first; k <= last_table_class; ++k) scale_count += static_cast<double>(counts.at(k, pair));
        } else {
            scale_count = pair_totals[static_cast<std::size_t>(pair)];
        }
        // Runs over the whole table even when only the shell sets the scale. If the shell holds 50
        // pairs and a class has a hundredth of the shell's volume, that class expects 0.5. A pair
        // absent from the shell expects 0 everywhere and ends with zero energies.
        for (int k = first_table_class; k <= last_table_class; ++k)
            expected[cell(k, pair)] = scale_count * class_volume(k, settings.alpha) / scale_volume;
    }
    return expected;
}

// Energy is -ln(c / e), where c is the observed count pulled towards the expected count e when the
// pair is rare. Negative values mean that the pair is seen more often than the reference predicts.
std::vector<double> class_energies(const PairCounts& counts, const Settings& settings) {
    const std::vector<double> expected = expected_counts(counts, settings);
    std::vector<double> energies(expected.size(), 0.0);
    for (int pair = 0; pair < letter_pair_count; ++pair) {
        const double m = static_cast<double>(counts.pair_total(pair));
        // Weight of the reference, falling from 1 as the pair is seen more often. With m = 50 and
        // sigma = 0.02 it is 1 / (1 + 1) = 0.5; with sigma = 0 it stays 1 and the observations
        // have no effect.
        const double w = 1 / (1 + m * settings.sigma);
        for (int k = first_table_class; k <= last_table_class; ++k) {
            const double e = expected[cell(k, pair)];
            const double n = static_cast<double>(counts.at(k, pair));
            // Written as !(e > 0) so that a NaN is caught along with zero; either would spoil the
            // quotient below.
            if (!(e > 0) || n < settings.min_count) continue;  // the reference: E = 0
            // With w = 0.5, e = 10 and n = 30, c is 20 and the energy -ln 2, about -0.693. With n
            // = 0 and a positive w, c is w * e, so an unseen class gets the finite energy -ln w.
            const double c = w * e + (1 - w) * n;
            energies[cell(k, pair)] = c > 0 ? -std::log(c / e) : 0.0;
        }
    }
    return energies;
}

// Turns one energy per class into a line m * r + p per class. The flat form is a step function;
// the other form joins neighbouring classes without a jump.
std::vector<LinearForm> linear_forms(const std::vector<double>& energies, bool flat) {
    std::vector<LinearForm> forms(energies.size());
    for (int pair = 0; pair < letter_pair_count; ++pair)
        for (int k = first_table_class; k <= last_table_class; ++k) {
            const double E = energies[cell(k, pair)];
            if (flat) {
                // Slope 0 makes the intercept the energy itself.
                forms[cell(k, pair)] = {0.0, E};
                continue;
            }
            // At a shared bound both classes use the mean of their two energies, which makes the
            // lines meet. The first and last class have no outer neighbour and use their own
            // energy there.
            const double at_lower = k == first_table_class ? E : (energies[cell(k - 1, pair)] + E) / 2;
            const double at_upper = k == last_table_class ? E : (E + energies[cell(k + 1, pair)]) / 2;
            const double lower = class_lower_bound(k);
            const double upper = class_upper_bound(k);
            // For energies 0.2, 0.4 and 0.8 the middle class goes from 0.3 to 0.6 over 0.1
            // angstrom, so m = 3. If its lower bound is 5.95, p = 0.3 - 17.85 = -17.55, and at
            // 6.05 the line gives 0.6.
            const double m = (at_upper - at_lower) / (upper - lower);
            forms[cell(k, pair)] = {m, at_lower - m * lower};
        }
    return forms;
}

// Writes one row per class and letter pair, in the same order as cell() numbers them. The first
// letter_count names of the alphabet must follow the numbering used for the counts; otherwise
// energies would appear under the wrong residues.
std::string table_text(const std::vector<LinearForm>& forms) {
    static const std::vector<std::string> letters = StructureParse::all_atoms_or_CA();
    std::string text;
    // Only an estimate of the row length, to avoid repeated reallocation; longer rows still fit.
    text.reserve(forms.size() * 48);
    for (int k = first_table_class; k <= last_table_class; ++k) {
        std::string bounds = class_text(k);
        // Makes separate tab-delimited columns out of the underscore-joined class text.
        std::replace(bounds.begin(), bounds.end(), '_', '\t');
        for (int a = 0; a < letter_count; ++a)
            for (int b = a; b < letter_count; ++b) {
                const LinearForm& form = forms[cell(k, pair_index_ordered(a, b))];
                text += bounds;
                text += "\tI\tI\t";
                text += letters[static_cast<std::size_t>(a)];
                text += '\t';
                text += letters[static_cast<std::size_t>(b)];
                text += '\t';
                text += fixed8(form.m);
                text += '\t';
                text += fixed8(form.p);
                text += '\n';
            }
    }
    return text;
}

std::string derive_table(const PairCounts& counts, const Settings& settings) {
    return table_text(linear_forms(class_energies(counts, settings), settings.flat));
}

// ---- Inputs -------------------------------------------------------------------------

std::string entry_id(const std::string& structure_path) {
    const std::string name = std::filesystem::path(structure_path).filename().string();
    // Cuts at the first dot, so "1abc.v2.pdb" gives "1abc". A name without a dot is kept whole,
    // because substr accepts npos as the length.
    return name.substr(0, name.find('.'));
}

std::vector<InputPair> read_input_list(const std::string& list_path) {
    const std::filesystem::path folder = std::filesystem::path(list_path).parent_path();
    // Relative paths are taken from the folder of the list, not from the working directory:
    // "b.pdb" listed in "sets/a.txt" becomes "sets/b.pdb". If the list path has no folder, the
    // path is left as it is.
    auto resolve = [&folder](const std::string& path) {
        const std::filesystem::path p(path);
        return p.is_absolute() || folder.empty() ? path : (folder / p).string();
    };
    std::vector<InputPair> inputs;
    const std::vector<std::string> lines = text_lines(read_text_file(list_path));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // Blank lines and comments are passed over. The '#' must be the very first character here;
        // after a space the line is read as data. Testing for fields first also ensures that
        // front() has a character to return.
        if (split_fields(line).empty() || line.front() == '#') continue;
        const std::size_t tab = line.find('\t');
        // Both sides of the tab must hold something. Since i counts skipped lines too, i + 1 is
        // the number an editor shows.
        if (tab == std::string::npos || tab == 0 || tab + 1 == line.size())
            fail("\nError: line " + std::to_string(i + 1) + " of " + list_path +
                 " is not \"structure<TAB>annotation\"\n");
        const std::string structure = line.substr(0, tab);
        // Splits at the first tab only, so a later tab stays in the annotation path.
        inputs.push_back({entry_id(structure), resolve(structure), resolve(line.substr(tab + 1))});
    }
    return inputs;
}

std::vector<InputPair> match_folders(const std::string& structures_dir, const std::string& annotations_dir,
                                     std::ostream& err) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code error;
    fs::directory_iterator it(structures_dir, error);
    const auto cannot_read = [&structures_dir](const std::error_code& reason) {
        throw FatalError("Error while reading", structures_dir, reason.message(), Layout::own_lines);
    };
    if (error) cannot_read(error);
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) cannot_read(error);
        // An entry whose kind cannot be told (a symbolic link in a loop) is left out, said so.
        std::error_code kind_error;
        const bool regular = it->is_regular_file(kind_error);
        if (kind_error) {
            err << "korval-derive: cannot read " << it->path().string() << ": " << kind_error.message()
                << ", left out\n";
            continue;
        }
        if (regular) files.push_back(it->path());
    }
    // Directory order is unspecified; sorting by name makes the order of the inputs repeatable.
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    std::vector<InputPair> inputs;
    for (const fs::path& file : files) {
        // Two files such as 1abc.pdb and 1abc.ent have the same identifier, so both are kept and
        // share the annotation 1abc.xml.
        const std::string id = entry_id(file.string());
        const fs::path annotation = fs::path(annotations_dir) / (id + ".xml");
        std::error_code annotation_error;
        if (!fs::is_regular_file(annotation, annotation_error)) {
            err << "korval-derive: no annotation " << annotation.string() << " for " << file.string()
                << ", left out\n";
            continue;
        }
        inputs.push_back({id, file.string(), annotation.string()});
    }
    return inputs;
}

std::vector<std::string> read_exclusions(const std::string& path) {
    std::vector<std::string> ids;
    for (const std::string& line : text_lines(read_text_file(path))) {
        const std::vector<std::string_view> fields = split_fields(line);
        // Looks at the first field, so a comment may be indented here, unlike in read_input_list.
        // Text after the first field is ignored and can serve as a note.
        if (fields.empty() || fields.front().front() == '#') continue;
        ids.emplace_back(fields.front());
    }
    return ids;
}

// Compares identifiers without regard to ASCII case, so "1ABC" excludes "1abc". The order of the
// inputs and any duplicates among them are kept.
std::vector<InputPair> without_excluded(const std::vector<InputPair>& inputs, const std::vector<std::string>& excluded) {
    std::set<std::string> out;
    for (const std::string& id : excluded) out.insert(lower_case(id));
    std::vector<InputPair> kept;
    for (const InputPair& input : inputs)
        if (!out.contains(lower_case(input.id))) kept.push_back(input);
    return kept;
}

MembraneStructure load_structure(const InputPair& input) {
    // A path with a NUL byte would be cut there by the system and name another file.
    for (const std::string* path : {&input.structure, &input.annotation})
        if (path->find('\0') != std::string::npos)
            fail("Error: the path " + shown_path(*path) + " holds a NUL byte\n");
    const StructureParse::Lines pdb_file = StructureParse::read_file(input.structure);
    // Declared outside the lambda because the annotation is needed again after the model is read,
    // for the two tests below. Those tests dereference it, so they rely on read_membrane_model
    // having called the lambda.
    std::optional<Annotation> annotation;
    const auto read_annotation_file = [&]() -> const Annotation& {
        annotation = read_pdbtm_annotation(input.annotation, StructureParse::read_file(input.annotation));
        return *annotation;
    };
    NullStream discard;  // the chain status lines are not wanted here
    // A chain listed again by the annotation is counted once: its residues and pairs are the
    // same each time, and repeated listings would multiply the pairs with their square.
    RoadSettings road;
    road.chains_once = true;
    road.list_model_chains = true;
    const MembraneModel model = read_membrane_model(pdb_file, input.structure, read_annotation_file, discard, road);
    // Inputs that do not belong together would teach the table wrong pairs: left out.
    if (model.membrane_residues.empty()) fail(why_no_membrane_residue(model, *annotation));
    // What is a warning elsewhere is fatal for this input: the first word is replaced by "Error:".
    // If the text had no space, npos + 1 would wrap to 0 and the whole text would be kept.
    if (std::string warning = agreement_warning(sequence_agreement(model, *annotation)); !warning.empty())
        fail("Error: " + warning.substr(warning.find(' ') + 1));

    MembraneStructure structure;
    structure.id = input.id;
    structure.pairs = scored_pairs(model.membrane_residues);
    // Walks the same container that scored_pairs received, so the coordinates are in its iteration
    // order.
    for (const auto& entry : model.membrane_residues)
        structure.coordinates.push_back({numeric_value(entry.second.x), numeric_value(entry.second.y),
                                         numeric_value(entry.second.z)});
    static const std::vector<std::string> alphabet = StructureParse::all_atoms_or_CA();
    for (const ChainNumbering& chain : model.chains) {
        std::vector<int> sequence;
        // Stores alphabet positions in place of names. Each key must exist in membrane_residues,
        // because at() throws std::out_of_range otherwise, and load_structures does not catch
        // that.
        for (double key : chain.keys)
            sequence.push_back(StructureParse::residue_position(model.membrane_residues.at(key).res_name, alphabet));
        // Chains without residues are dropped, so an index into chain_sequences need not match one
        // into model.chains.
        if (!sequence.empty()) structure.chain_sequences.push_back(std::move(sequence));
    }
    return structure;
}

// One bad input does not stop the others: a FatalError becomes a line on err and the loop goes on.
// The result may therefore be shorter than inputs, and its entries must be matched by id, not by
// position. Other exceptions pass through to the caller.
std::vector<MembraneStructure> load_structures(const std::vector<InputPair>& inputs, std::ostream& err) {
    std::vector<MembraneStructure> structures;
    structures.reserve(inputs.size());
    for (const InputPair& input : inputs) {
        try {
            structures.push_back(load_structure(input));
        } catch (const FatalError& error) {
            // Line feeds around the message are removed so that it fits inside the single line
            // written here.
            std::string message = error.message();
            while (!message.empty() && message.front() == '\n') message.erase(0, 1);
            while (!message.empty() && message.back() == '\n') message.pop_back();
            err << "korval-derive: skipped " << shown_path(input.id) << " (" << shown_path(input.structure)
                << "): " << message << "\n";
        }
    }
    return structures;
}

}  // namespace korval::derive
