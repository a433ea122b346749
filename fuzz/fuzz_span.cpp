// Fuzz target: a span file applied to a model, the membrane told by position. The input is the
// span file's contents; the model is fixed, four chains of C-alpha atoms (one with an alternate
// location and an insertion code). Whatever the segments (a million of them, overlapping,
// beyond the model), the membrane residues are those some segment holds, each once, in the
// model's order; nothing else is read.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "error.hpp"
#include "fuzz_support.hpp"
#include "membrane_annotation.hpp"
#include "membrane_model.hpp"
#include "structure_parse.hpp"

namespace {

const korval::ModelAtoms& model() {
    static const korval::ModelAtoms atoms = [] {
        korval::ModelAtoms made;
        const char* chains[] = {"A", "BB", "A", "CCCC"};
        std::int64_t number = -3;
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 12; ++k, ++number) {
                const std::string x = std::to_string(3.8 * k);
                made.push_back({chains[c], number * (c + 1), "", k % 5 == 0 ? "GLY" : "LEU", x, "0", std::to_string(c * 10)});
                if (k == 4) made.push_back(made.back());  // an alternate location: the same residue
                if (k == 7) made.push_back({chains[c], number * (c + 1), "A", "ALA", x, "1", "0"});
            }
        return made;
    }();
    return atoms;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view contents(reinterpret_cast<const char*>(data), size);
    const StructureParse::Lines lines = StructureParse::split_lines(contents);
    if (!korval::looks_like_span(lines)) return 0;
    korval::Annotation annotation;
    try {
        annotation = korval::read_annotation("fuzz.span", lines);
    } catch (const korval::FatalError&) {
        return 0;
    }
    fuzz::check(annotation.form == korval::AnnotationForm::span, "a span-shaped text read as another form");
    fuzz::NullStream discard;
    korval::MembraneModel read;
    try {
        read = korval::read_membrane_model(
            model(), "model.cif", [&]() -> const korval::Annotation& { return annotation; }, discard);
    } catch (const korval::FatalError&) {
        return 0;  // chains whose residues go backwards, say
    }
    // The residues counted from 1 over the model, each (chain, number) that a segment holds.
    std::set<std::pair<std::string, std::int64_t>> expected;
    std::size_t k = 0;
    const korval::ModelAtom* previous = nullptr;
    for (const korval::ModelAtom& atom : model()) {
        if (previous != nullptr && previous->chain == atom.chain && previous->number == atom.number &&
            previous->insertion == atom.insertion)
            continue;
        previous = &atom;
        ++k;
        for (const StructureParse::ResidueRange& segment : annotation.segments)
            if (static_cast<std::int64_t>(k) >= segment.first && static_cast<std::int64_t>(k) <= segment.last) {
                expected.insert({atom.chain, atom.number});
                break;
            }
    }
    fuzz::check(korval::model_residue_count(model()) == k, "residues counted differently");
    std::size_t in_table = 0;
    for (const korval::ChainNumbering& chain : read.chains) in_table += chain.keys.size();
    fuzz::check(in_table == read.membrane_residues.size(), "keys and table differ");
    fuzz::check(read.membrane_residues.size() <= expected.size(), "more membrane residues than segments hold");
    if (expected.empty()) fuzz::check(read.membrane_residues.empty(), "membrane residues without a segment");
    return 0;
}
