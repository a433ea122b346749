// A model with each atom's B-factor set to its residue's energy.
#include <gemmi/cif.hpp>
#include <gemmi/to_cif.hpp>

#include "profile/bfactor.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <sstream>
#include <utility>
#include <vector>

#include "error.hpp"
#include "rank/model_file.hpp"
#include "text.hpp"

namespace korval::profile {
namespace {

// "ATOM  " or "HETATM" at the start (this runs on every line of a file).
inline bool is_coordinate_line(std::string_view line) {
    if (line.size() < 6) return false;
    return std::memcmp(line.data(), "ATOM  ", 6) == 0 || std::memcmp(line.data(), "HETATM", 6) == 0;
}

// Whether columns 13-16 hold "CA" once their blanks are left out (a C-alpha atom).
bool is_ca_name(std::string_view line) {
    if (line.size() >= 16) {
        // Most atom names are read at a glance: " CA " is one, a name without an A is not.
        const char* c = line.data() + 12;
        if (c[0] == ' ' && c[1] == 'C' && c[2] == 'A' && c[3] == ' ') return true;
        if (c[0] != 'A' && c[1] != 'A' && c[2] != 'A' && c[3] != 'A') return false;
    }
    char name[2];
    int count = 0;
    for (std::size_t c = 12; c < 16 && c < line.size(); ++c) {
        if (line[c] == ' ' || line[c] == '\r' || line[c] == '\n') continue;
        if (count == 2) return false;
        name[count++] = line[c];
    }
    return count == 2 && name[0] == 'C' && name[1] == 'A';
}

// Columns 18-27 of an atom line (residue name, chain, number, insertion code), blank-padded,
// held in two words so that a look-up neither allocates nor hashes a string.
struct Identity {
    std::uint64_t head = 0;
    std::uint16_t tail = 0;
    bool operator==(const Identity&) const = default;
};

// Every bit of `x` stirred into every bit of the result (SplitMix64's finaliser), so that the
// low bits that pick a slot depend on the whole key.
std::uint64_t mix(std::uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

struct IdentityHash {
    std::size_t operator()(const Identity& identity) const {
        return static_cast<std::size_t>(mix(identity.head ^ mix(identity.tail)));
    }
};

inline Identity residue_identity(std::string_view line) {
    Identity identity;
    if (line.size() >= 27) {
        std::memcpy(&identity.head, line.data() + 17, 8);
        std::memcpy(&identity.tail, line.data() + 25, 2);
        return identity;
    }
    char bytes[10];
    std::memset(bytes, ' ', sizeof bytes);
    if (line.size() > 17) std::memcpy(bytes, line.data() + 17, line.size() - 17);
    std::memcpy(&identity.head, bytes, 8);
    std::memcpy(&identity.tail, bytes + 8, 2);
    return identity;
}

// The residue number in columns 23-26 as the structure readers take it: the numeric value of
// the columns' text without blanks. A plain whole number, the usual case, is read directly.
double residue_number(std::string_view line) {
    char digits[4];
    std::size_t count = 0;
    for (std::size_t c = 22; c < 26 && c < line.size(); ++c)
        if (line[c] != ' ' && line[c] != '\r' && line[c] != '\n') digits[count++] = line[c];
    const std::size_t sign = count > 0 && digits[0] == '-' ? 1 : 0;
    if (count > sign && std::all_of(digits + sign, digits + count, [](char c) { return c >= '0' && c <= '9'; })) {
        double value = 0;
        for (std::size_t k = sign; k < count; ++k) value = value * 10 + (digits[k] - '0');
        return sign != 0 ? -value : value;
    }
    return numeric_value(std::string_view(digits, count));
}

// An open-addressing table from Key to Value held in one block: a residue's lines are looked
// up in it one after another, most of them in vain, so a look-up must not chase pointers.
// The first value given to a key stays.
template <class Key, class Value, class Hash>
class FlatTable {
public:
    // Room for `entries` with at least a third of the slots free.
    explicit FlatTable(std::size_t entries)
        : slots_(std::bit_ceil(std::max<std::size_t>(16, entries + entries / 2 + 1))) {}

    bool empty() const { return count_ == 0; }

    // The value of `key`, or null.
    Value* find(const Key& key) { return const_cast<Value*>(std::as_const(*this).find(key)); }
    const Value* find(const Key& key) const {
        for (std::size_t k = Hash{}(key) & (slots_.size() - 1);; k = (k + 1) & (slots_.size() - 1)) {
            const Slot& slot = slots_[k];
            if (!slot.used) return nullptr;
            if (slot.key == key) return &slot.value;
        }
    }

    void emplace(const Key& key, const Value& value) {
        if (3 * (count_ + 1) > 2 * slots_.size()) grow();
        for (std::size_t k = Hash{}(key) & (slots_.size() - 1);; k = (k + 1) & (slots_.size() - 1)) {
            Slot& slot = slots_[k];
            if (slot.used && slot.key == key) return;
            if (!slot.used) {
                slot = {key, value, true};
                ++count_;
                return;
            }
        }
    }

private:
    struct Slot {
        Key key{};
        Value value{};
        bool used = false;
    };

    void grow() {
        std::vector<Slot> old(2 * slots_.size());
        old.swap(slots_);
        count_ = 0;
        for (const Slot& slot : old)
            if (slot.used) emplace(slot.key, slot.value);
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// A B-factor field: 6 columns.
using Field = std::array<char, 6>;

Field field_text(std::string_view text) {
    Field field;
    field.fill(' ');
    std::memcpy(field.data(), text.data(), std::min(text.size(), field.size()));
    return field;
}

// Each membrane residue's field by the identity of its atoms.
using FieldByIdentity = FlatTable<Identity, Field, IdentityHash>;

// A membrane residue as C-alpha lines name it: chain byte (-1 for a blank chain) and number.
struct ResidueKey {
    int chain = 0;
    double number = 0;
    bool operator==(const ResidueKey&) const = default;
};

struct ResidueKeyHash {
    std::size_t operator()(const ResidueKey& key) const {
        // -0 and 0 are the same number.
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(key.number == 0 ? 0.0 : key.number);
        return static_cast<std::size_t>(mix(bits ^ mix(static_cast<std::uint64_t>(key.chain + 1))));
    }
};

// Whether the 80 bytes at `p` hold no line feed, compared sixteen bytes at a time (the
// compiler's vector types become the processor's vector compares).
inline bool no_line_feed_in_80(const char* p) {
    using Bytes16 = unsigned char __attribute__((vector_size(16)));
    Bytes16 seen{};
    for (int k = 0; k < 80; k += 16) {
        Bytes16 bytes;
        std::memcpy(&bytes, p + k, 16);
        seen |= reinterpret_cast<Bytes16>(bytes == '\n');
    }
    std::uint64_t halves[2];
    std::memcpy(halves, &seen, 16);
    return (halves[0] | halves[1]) == 0;
}

// Where the line from `pos` ends (its line feed, or `size`). Most lines of a PDB file have 80
// columns: such a line is checked in one pass over its text rather than searched.
inline std::size_t line_end(const char* data, std::size_t pos, std::size_t size) {
    if (size - pos > 80 && data[pos + 80] == '\n' && no_line_feed_in_80(data + pos)) return pos + 80;
    const void* const newline = std::memchr(data + pos, '\n', size - pos);
    return newline == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(newline) - data);
}

// One line of `bytes` from `pos`: its text without line end, and where the next one starts.
struct Line {
    std::string_view text;
    std::size_t next;
};

inline Line line_at(std::string_view bytes, std::size_t pos) {
    const std::size_t end = line_end(bytes.data(), pos, bytes.size());
    const std::size_t text_end = end > pos && bytes[end - 1] == '\r' ? end - 1 : end;
    return {bytes.substr(pos, text_end - pos), end == bytes.size() ? end : end + 1};
}

// The copy when some atom line is shorter than 66 columns: built line by line, each short
// atom line padded with blanks up to column 60 before its field.
std::string padded_copy(std::string_view bytes, const FieldByIdentity& field_of,
                        StructureParse::ModelRange range) {
    std::string out;
    out.reserve(bytes.size() + 1024);
    std::size_t copied = 0;  // bytes[0, copied) are in `out`
    std::size_t pos = 0;
    for (long long index = 0; pos < bytes.size(); ++index) {
        const Line line = line_at(bytes, pos);
        if (is_coordinate_line(line.text)) {
            std::string_view field = "  0.00";
            if (index >= range.start && index <= range.end) {
                if (const Field* found = field_of.find(residue_identity(line.text)); found != nullptr)
                    field = std::string_view(found->data(), found->size());
            }
            const std::size_t length = line.text.size();
            out.append(bytes.substr(copied, pos + std::min<std::size_t>(length, 60) - copied));
            if (length < 60) out.append(60 - length, ' ');
            out.append(field);
            copied = pos + std::min<std::size_t>(length, 66);
        }
        pos = line.next;
    }
    out.append(bytes.substr(copied));
    return out;
}

}  // namespace

EnergyByResidue energy_by_residue(const Profile& profile) {
    EnergyByResidue energies;
    for (const ResidueEnergy& residue : profile.residues)
        energies.emplace(std::make_pair(residue.chain, residue.residue_number), residue.energy);
    return energies;
}

std::string bfactor_field(double energy) {
    if (std::isnan(energy)) energy = 0;
    energy = std::clamp(energy, -99.99, 999.99);  // what 6 columns hold with 2 decimals
    std::string text;
    append_fixed(text, energy, 2);
    // A small negative energy is written 0.00 like any other that rounds to zero.
    if (text == "-0.00") text = "0.00";
    if (text.size() < 6) text.insert(0, 6 - text.size(), ' ');
    return text;
}

namespace {

// A membrane residue's field, and whether a C-alpha line has given it to an identity yet.
struct ResidueField {
    Field field{};
    bool given = false;
};

using FieldByResidue = FlatTable<ResidueKey, ResidueField, ResidueKeyHash>;

// Gives the residue `number` of chain token `chain` its field, unless it has one; a chain
// token of more than one character cannot be a PDB file's.
void add_field(FieldByResidue& field_by_key, const std::string& chain, double number, double energy) {
    if (chain.size() <= 1)
        field_by_key.emplace({chain.empty() ? -1 : static_cast<unsigned char>(chain[0]), number},
                             {field_text(bfactor_field(energy)), false});
}

// The change of set_pdb_energies, with each membrane residue's field by its chain and number.
void set_fields(std::string& bytes, FieldByResidue& field_by_key, std::size_t residues,
                StructureParse::ModelRange range) {

    // One pass over the lines, changing the text as it goes while its lines are at hand. The
    // coordinate lines come in runs of consecutive lines of one residue (columns 18-27) on one
    // side of the scored model's bounds. A membrane residue's field goes to the identity of its
    // first C-alpha ATOM line inside the scored model; each field is formatted once. A run is
    // written when it ends: its own C-alpha line has been met by then.
    static constexpr std::string_view zero = "  0.00";
    struct Run {
        std::size_t first;  // its first line in `coordinate_lines`
        Identity identity;
        bool in_model;
    };
    std::vector<std::size_t> coordinate_lines;  // where each one starts in `bytes`
    coordinate_lines.reserve(bytes.size() / 81 + 1);
    std::vector<Run> runs;
    std::vector<std::size_t> unmatched;  // runs inside the model written with 0.00
    FieldByIdentity field_of(residues);
    char* const data = bytes.data();
    const auto field_of_run = [&](const Run& run) -> std::string_view {
        if (!run.in_model || field_of.empty()) return zero;
        const Field* found = field_of.find(run.identity);
        return found == nullptr ? zero : std::string_view(found->data(), found->size());
    };
    const auto write_run = [&](std::size_t r, std::string_view field) {
        const std::size_t last = r + 1 < runs.size() ? runs[r + 1].first : coordinate_lines.size();
        for (std::size_t k = runs[r].first; k < last; ++k)
            std::memcpy(data + coordinate_lines[k] + 60, field.data(), field.size());
    };
    const auto end_run = [&](std::size_t r) {
        const std::string_view field = field_of_run(runs[r]);
        write_run(r, field);
        if (runs[r].in_model && field.data() == zero.data()) unmatched.push_back(r);
    };
    bool all_full = true;  // every coordinate line reaches column 66
    const std::size_t size = bytes.size();
    std::size_t pos = 0;
    for (long long index = 0; pos < size; ++index) {
        const auto [text, next] = line_at(bytes, pos);
        const bool in_model = index >= range.start && index <= range.end;
        if (is_coordinate_line(text)) {
            if (text.size() < 66) {
                all_full = false;
            } else if (all_full) {
                const Identity identity = residue_identity(text);
                if (runs.empty() || runs.back().in_model != in_model || (in_model && !(identity == runs.back().identity))) {
                    runs.push_back({coordinate_lines.size(), identity, in_model});
                    if (runs.size() > 1) end_run(runs.size() - 2);
                }
                coordinate_lines.push_back(pos);
            }
        }
        if (in_model && !field_by_key.empty() && text.starts_with("ATOM") && is_ca_name(text)) {
            const char chain = text.size() > 21 ? text[21] : ' ';
            const ResidueKey key{chain == ' ' || chain == '\r' ? -1 : static_cast<unsigned char>(chain),
                                 residue_number(text)};
            if (ResidueField* residue = field_by_key.find(key); residue != nullptr && !residue->given) {
                residue->given = true;
                field_of.emplace(residue_identity(text), residue->field);
            }
        }
        pos = next;
    }
    if (!all_full) {
        // Some lines get longer: the text is built again from the start (every coordinate
        // line's field is written there again, over any written above).
        bytes = padded_copy(bytes, field_of, range);
        return;
    }
    if (!runs.empty()) end_run(runs.size() - 1);
    // A residue whose C-alpha line came only after one of its runs had ended.
    for (const std::size_t r : unmatched)
        if (const std::string_view field = field_of_run(runs[r]); field.data() != zero.data()) write_run(r, field);
}

}  // namespace

void set_pdb_energies(std::string& bytes, const EnergyByResidue& energies, StructureParse::ModelRange range) {
    FieldByResidue field_by_key(energies.size());
    for (const auto& [residue, energy] : energies) add_field(field_by_key, residue.first, residue.second, energy);
    set_fields(bytes, field_by_key, energies.size(), range);
}

void set_pdb_energies(std::string& bytes, const Profile& profile, StructureParse::ModelRange range) {
    FieldByResidue field_by_key(profile.residues.size());
    for (const ResidueEnergy& residue : profile.residues)
        add_field(field_by_key, residue.chain, residue.residue_number, residue.energy);
    set_fields(bytes, field_by_key, profile.residues.size(), range);
}

std::string mmcif_with_energies(gemmi::cif::Document& doc, const std::string& path,
                                const EnergyByResidue& energies) {
    try {
        gemmi::cif::Block& block = doc.blocks.at(0);
        gemmi::cif::Table atoms = block.find("_atom_site.", {"Cartn_x", "?B_iso_or_equiv", "?auth_asym_id", "?label_asym_id",
                                                             "?auth_seq_id", "?label_seq_id", "?pdbx_PDB_model_num"});
        if (!atoms.ok() || atoms.length() == 0)
            fail("Error: " + path + " has no atom_site coordinates\n");
        const int chain_column = atoms.has_column(2) ? 2 : 3;
        const int number_column = atoms.has_column(4) ? 4 : 5;
        const bool has_models = atoms.has_column(6);

        // The model scored: the representative conformer that the file names, else model 1,
        // else the first one.
        std::string scored_model;
        if (has_models) {
            std::string wanted = "1";
            if (const std::string* representative = block.find_value("_pdbx_nmr_representative.conformer_id");
                representative != nullptr && !gemmi::cif::is_null(*representative))
                wanted = gemmi::cif::as_string(*representative);
            const std::string first = gemmi::cif::as_string(atoms[0][6]);
            bool has_one = false;
            bool has_wanted = false;
            for (std::size_t r = 0; r < atoms.length(); ++r) {
                const std::string model = gemmi::cif::as_string(atoms[r][6]);
                has_wanted = has_wanted || model == wanted;
                has_one = has_one || model == "1";
            }
            scored_model = has_wanted ? wanted : has_one ? std::string(1, '1') : first;
        }
        std::vector<std::string> fields(atoms.length());
        for (std::size_t r = 0; r < atoms.length(); ++r) {
            const gemmi::cif::Table::Row row = atoms[r];
            double energy = 0;
            if ((!has_models || gemmi::cif::as_string(row[6]) == scored_model) && atoms.has_column(chain_column) &&
                atoms.has_column(number_column)) {
                const auto found = energies.find({gemmi::cif::as_string(row[chain_column]),
                                                  numeric_value(gemmi::cif::as_string(row[number_column]))});
                if (found != energies.end()) energy = found->second;
            }
            std::string text = bfactor_field(energy);
            text.erase(0, text.find_first_not_of(' '));
            fields[r] = std::move(text);
        }

        if (atoms.has_column(1)) {
            for (std::size_t r = 0; r < atoms.length(); ++r) atoms[r][1] = fields[r];
        } else if (atoms.loop_item != nullptr && atoms.loop_item->type == gemmi::cif::ItemType::Loop) {
            // No B-factor column: one is added at the end of the loop.
            gemmi::cif::Loop& loop = atoms.loop_item->loop;
            const std::size_t width = loop.width();
            std::vector<std::string> values;
            values.reserve(loop.values.size() + fields.size());
            for (std::size_t r = 0; r < fields.size(); ++r) {
                for (std::size_t c = 0; c < width; ++c) values.push_back(std::move(loop.values[r * width + c]));
                values.push_back(fields[r]);
            }
            loop.tags.push_back("_atom_site.B_iso_or_equiv");
            loop.values = std::move(values);
        } else {
            block.set_pair("_atom_site.B_iso_or_equiv", fields[0]);
        }
        std::ostringstream os;
        gemmi::cif::write_cif_to_stream(os, doc, gemmi::cif::Style::PreferPairs);
        return std::move(os).str();
    } catch (const FatalError&) {
        throw;
    } catch (const std::exception& e) {
        rank::fail_unreadable_mmcif(path, e);
    }
}

std::string ca_trace_pdb(const StructureParse::Lines& lines, StructureParse::ModelRange range,
                         const EnergyByResidue& energies) {
    std::string out;
    const long long first = std::max(range.start, 0LL);
    const long long last = std::min(range.end, static_cast<long long>(lines.size()) - 1);
    for (long long k = first; k <= last; ++k) {
        const std::string& line = lines[static_cast<std::size_t>(k)];
        const StructureParse::CaLine ca = StructureParse::match_ca_line(line);
        if (!ca.matched || line.size() < 54) continue;
        std::string atom = line.substr(0, std::min<std::size_t>(line.size(), 66));
        while (!atom.empty() && (atom.back() == '\n' || atom.back() == '\r')) atom.pop_back();
        if (atom.size() < 66) atom.resize(66, ' ');
        double energy = 0;
        const auto found = energies.find({std::string(ca.chain), numeric_value(std::string(ca.residue_number))});
        if (found != energies.end()) energy = found->second;
        atom.replace(60, 6, bfactor_field(energy));
        out += atom;
        out += '\n';
    }
    out += "END\n";
    return out;
}

}  // namespace korval::profile
