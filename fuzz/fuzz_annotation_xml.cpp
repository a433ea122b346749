// Fuzz target: the annotation as every program reads it (read_annotation, the form told by
// content): the camelCase layout read as XML, the CHAIN/REGION layout by lines, or a span
// file. Whatever the text, the reading ends with an annotation or a fatal error; the
// annotation's chains are all described, and its regions are not empty. Its seeds hold
// annotations of tens of thousands of comments and the like and elements nested deep.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error.hpp"
#include "fuzz_support.hpp"
#include "membrane_annotation.hpp"
#include "structure_parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view contents(reinterpret_cast<const char*>(data), size);
    const StructureParse::Lines lines = StructureParse::split_lines(contents);
    korval::Annotation annotation;
    try {
        annotation = korval::read_annotation("fuzz.xml", lines);
    } catch (const korval::FatalError& error) {
        fuzz::check(error.message().find("Error") != std::string::npos, "a fatal message without \"Error\"");
        return 0;
    }
    for (const std::string& chain : annotation.chains)
        fuzz::check(annotation.by_chain.contains(chain), "a listed chain without its entry: " + chain);
    for (const auto& [id, chain] : annotation.by_chain) {
        fuzz::check(std::find(annotation.chains.begin(), annotation.chains.end(), id) != annotation.chains.end(),
                    "an entry for a chain not listed: " + id);
        for (const StructureParse::ResidueRange& range : chain.residues)
            fuzz::check(range.first <= range.last, "empty region kept in chain " + id);
        for (const StructureParse::SequenceRegion& region : chain.mapped)
            fuzz::check(region.first <= region.last, "empty sequence region kept in chain " + id);
    }
    if (annotation.form == korval::AnnotationForm::span) {
        fuzz::check(korval::looks_like_span(lines), "a span file that does not look like one");
        for (const StructureParse::ResidueRange& segment : annotation.segments)
            fuzz::check(segment.first >= 1 && segment.first <= segment.last, "a segment out of order");
    }
    return 0;
}
