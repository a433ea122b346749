// Membrane annotations in the forms the tools read: PDBTM XML in either layout, span files,
// and the membrane frame.
#include "membrane_annotation.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "error.hpp"
#include "text.hpp"

namespace korval {
namespace {

// The CHAIN/REGION layout, read exactly as KORVAL reads it; the sequences and the root's
// attributes are extras that only the checks of the other programs use.
Annotation read_v3(std::string path, const StructureParse::Lines& xml_file) {
    Annotation annotation;
    annotation.path = std::move(path);
    annotation.form = AnnotationForm::pdbtm_v3;
    annotation.chains = StructureParse::chains_check_xml(xml_file);
    // One pass finds every chain's block: an annotation may list thousands of chains, and
    // blocks left open overlap.
    std::vector<std::string> distinct;
    for (const std::string& chain : annotation.chains)
        if (annotation.by_chain.try_emplace(chain).second) distinct.push_back(chain);
    for (auto& [chain, block] : StructureParse::read_chain_blocks(distinct, xml_file, annotation.path)) {
        AnnotatedChain& entry = annotation.by_chain[chain];
        entry.residues = std::move(block.residues);
        entry.mapped = std::move(block.mapped);
        entry.sequence = std::move(block.sequence);
    }
    annotation.pdbtm_root = false;
    for (const std::string& line : xml_file) {
        const std::size_t root = line.find("<pdbtm");
        if (root == std::string::npos) continue;
        annotation.pdbtm_root = true;
        const std::size_t close = line.find('>', root);
        if (line.substr(root, close == std::string::npos ? std::string::npos : close - root).find("TMP=\"no\"") !=
            std::string::npos)
            annotation.transmembrane = false;
        break;
    }
    return annotation;
}


// ---- The camelCase layout ----------------------------------------------------------

// One tag of an XML text: its name, its attributes, and whether it closes or ends itself.
struct Tag {
    std::string_view name;
    std::vector<std::pair<std::string_view, std::string>> attributes;
    bool closing = false;
    bool empty = false;

    const std::string* attribute(std::string_view wanted) const {
        for (const auto& [key, value] : attributes)
            if (key == wanted) return &value;
        return nullptr;
    }
};

// The name after any namespace prefix.
std::string_view local_name(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool name_char(char c) { return is_alnum(c) || c == '_' || c == '-' || c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80; }

// An attribute value with the five predefined entities and character references replaced.
std::string unescaped(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        const std::size_t semicolon = raw.find(';', i);
        const std::string_view entity = raw.substr(i + 1, semicolon == std::string_view::npos ? 0 : semicolon - i - 1);
        char replacement = 0;
        if (entity == "amp") replacement = '&';
        else if (entity == "lt") replacement = '<';
        else if (entity == "gt") replacement = '>';
        else if (entity == "quot") replacement = '"';
        else if (entity == "apos") replacement = '\'';
        else if (entity.size() > 1 && entity[0] == '#') {
            const bool hex = entity[1] == 'x';
            unsigned long code = 0;
            bool fits = entity.size() > (hex ? 2u : 1u) && entity.size() < 10;
            for (char c : entity.substr(hex ? 2 : 1)) {
                const int digit = is_digit(c) ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                         : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
                if (digit < 0) fits = false;
                code = code * (hex ? 16 : 10) + static_cast<unsigned long>(digit < 0 ? 0 : digit);
            }
            if (fits && code > 0 && code < 128) replacement = static_cast<char>(code);
        }
        if (replacement == 0) {
            out += '&';  // left as written
            continue;
        }
        out += replacement;
        i = semicolon;
    }
    return out;
}

// Why an XML text cannot be read, with its line number.
struct NotWellFormed {
    std::size_t line;
    std::string what;
};

// Reads an XML text tag by tag, with the text between tags. Comments, processing
// instructions and declarations (a DOCTYPE) are passed over, and a CDATA section is text:
// each in one step of a loop, so that a file of a million of them costs no more stack than
// a file of one.
class XmlReader {
public:
    explicit XmlReader(std::string_view text) : text_(text) {}

    // The next tag, the text before it (comments and the like left out, CDATA sections
    // taken as text) in `between`; false at the end of the text.
    bool next(Tag& tag, std::string& between) {
        between.clear();
        for (;;) {
            const std::size_t open = text_.find('<', pos_);
            between.append(text_.substr(pos_, open == std::string_view::npos ? std::string_view::npos : open - pos_));
            if (open == std::string_view::npos) {
                pos_ = text_.size();
                return false;
            }
            pos_ = open;
            if (const std::optional<std::string_view> cdata = skip("<![CDATA[", "]]>")) {
                between.append(*cdata);
                continue;
            }
            if (skip("<!--", "-->") || skip("<?", "?>") || skip("<!", ">")) continue;
            break;
        }
        tag = Tag{};
        std::size_t i = pos_ + 1;
        if (i < text_.size() && text_[i] == '/') {
            tag.closing = true;
            ++i;
        }
        const std::size_t name_begin = i;
        while (i < text_.size() && name_char(text_[i])) ++i;
        tag.name = text_.substr(name_begin, i - name_begin);
        if (tag.name.empty()) fail_here(pos_, "a '<' that starts no tag");
        for (;;) {
            const std::size_t before = i;
            while (i < text_.size() && is_space(text_[i])) ++i;
            if (i >= text_.size()) fail_here(pos_, "the tag <" + std::string(tag.name) + " has no end");
            if (text_[i] == '>') {
                ++i;
                break;
            }
            if (text_[i] == '/' && i + 1 < text_.size() && text_[i + 1] == '>' && !tag.closing) {
                tag.empty = true;
                i += 2;
                break;
            }
            if (tag.closing || i == before) fail_here(i, "unexpected text in the tag <" + std::string(tag.name));
            const std::size_t key_begin = i;
            while (i < text_.size() && name_char(text_[i])) ++i;
            const std::string_view key = text_.substr(key_begin, i - key_begin);
            while (i < text_.size() && is_space(text_[i])) ++i;
            if (key.empty() || i >= text_.size() || text_[i] != '=')
                fail_here(i, "an attribute without a value in the tag <" + std::string(tag.name));
            ++i;
            while (i < text_.size() && is_space(text_[i])) ++i;
            if (i >= text_.size() || (text_[i] != '"' && text_[i] != '\''))
                fail_here(i, "an attribute value without quotes in the tag <" + std::string(tag.name));
            const char quote = text_[i];
            const std::size_t close = text_.find(quote, i + 1);
            if (close == std::string_view::npos) fail_here(i, "an attribute value that does not end");
            tag.attributes.emplace_back(key, unescaped(text_.substr(i + 1, close - i - 1)));
            i = close + 1;
        }
        pos_ = i;
        return true;
    }

    std::size_t line_at(std::size_t offset) const {
        std::size_t line = 1;
        for (std::size_t i = 0; i < offset && i < text_.size(); ++i) line += text_[i] == '\n';
        return line;
    }
    std::size_t position() const { return pos_; }

    [[noreturn]] void fail_here(std::size_t offset, std::string what) const { throw NotWellFormed{line_at(offset), std::move(what)}; }

private:
    // Passes over the construct from `open` to `close` at the reading position, when one
    // starts there; its content.
    std::optional<std::string_view> skip(std::string_view open, std::string_view close) {
        if (text_.substr(pos_, open.size()) != open) return std::nullopt;
        const std::size_t end = text_.find(close, pos_ + open.size());
        if (end == std::string_view::npos) fail_here(pos_, "a \"" + std::string(open) + "\" that does not end");
        const std::string_view content = text_.substr(pos_ + open.size(), end - pos_ - open.size());
        pos_ = end + close.size();
        return content;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// A whole number attribute (an optional minus sign and digits); none for any other text.
std::optional<std::int64_t> whole_attribute(const std::string* value) {
    if (value == nullptr) return std::nullopt;
    std::string_view text = *value;
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    if (text.empty() || text.size() > 15 || !all_digits(text)) return std::nullopt;
    std::int64_t number = 0;
    for (char c : text) number = number * 10 + (c - '0');
    return negative ? -number : number;
}

bool not_selected(const std::string* type) {
    return type != nullptr && (*type == "not_selected" || *type == "notSelected");
}

// The deepest nesting of elements read: a PDBTM file nests a handful; deeper is no
// annotation, and is refused rather than followed.
constexpr std::size_t most_nested = 1000;

// What the camelCase reading found, or that the text is not in that layout.
struct V4Result {
    bool is_v4 = false;
    Annotation annotation;
};

// Reads the text as the camelCase layout: a pdbtm root holding a rawData element. A text
// without one is left to the CHAIN/REGION reading, so is a text that cannot be read as XML
// before its rawData element shows it to be in this layout.
V4Result read_v4(const std::string& path, std::string_view text) {
    V4Result result;
    Annotation& annotation = result.annotation;
    annotation.path = path;
    annotation.form = AnnotationForm::pdbtm_v4;
    XmlReader reader(text);
    std::vector<std::string_view> open;  // the names of the open elements, root first
    std::string current;                 // the chain being read; empty outside a listed chain
    bool in_chain = false;               // inside a chain element (listed or not)
    bool in_sequence = false;
    bool root_seen = false;
    std::string sequence;
    struct PendingRegion {
        std::string chain;
        std::string letter;
        std::optional<std::int64_t> first, last, label;
    };
    std::vector<PendingRegion> pending;
    try {
        Tag tag;
        std::string between;
        while (reader.next(tag, between)) {
            if (in_sequence) sequence.append(between);
            const std::string_view name = local_name(tag.name);
            if (tag.closing) {
                if (open.empty() || open.back() != tag.name) {
                    std::string what = "the closing tag </";
                    what.append(tag.name);
                    what += "> does not match ";
                    if (open.empty()) {
                        what += "any open element";
                    } else {
                        what += '<';
                        what.append(open.back());
                        what += '>';
                    }
                    reader.fail_here(reader.position() - 1, std::move(what));
                }
                open.pop_back();
                if (name == "sequence" && in_sequence) {
                    in_sequence = false;
                    if (!current.empty()) {
                        std::string& letters = annotation.by_chain[current].sequence;
                        for (char c : sequence)
                            if (is_letter(c)) letters += c;
                    }
                    sequence.clear();
                }
                if (name == "chain" && open.size() >= 1) {
                    in_chain = false;
                    current.clear();
                }
                continue;
            }
            if (open.empty()) {
                if (root_seen) reader.fail_here(reader.position() - 1, "a second root element");
                root_seen = true;
                if (name != "pdbtm") return result;
                if (const std::string* tm = tag.attribute("transmembrane"); tm != nullptr && *tm == "no")
                    annotation.transmembrane = false;
            } else if (open.size() == 1 && name == "rawData") {
                result.is_v4 = true;
            } else if (name == "chain" && local_name(open.back()) == "chains") {
                in_chain = true;
                const std::string* id = tag.attribute("authId");
                if (id != nullptr && !not_selected(tag.attribute("type"))) {
                    current = *id;
                    annotation.chains.push_back(current);
                    annotation.by_chain[current];
                }
            } else if (name == "sequence" && in_chain) {
                in_sequence = !tag.empty;
            } else if (name == "region" && in_chain && !current.empty()) {
                const std::string* type = tag.attribute("type");
                pending.push_back({current, type != nullptr ? *type : std::string(),
                                   whole_attribute(tag.attribute("startAuthId")),
                                   whole_attribute(tag.attribute("endAuthId")),
                                   whole_attribute(tag.attribute("startLabelId"))});
            }
            if (!tag.empty) {
                if (open.size() >= most_nested)
                    reader.fail_here(reader.position() - 1, "elements nested more than " + std::to_string(most_nested) +
                                                                " deep");
                open.push_back(tag.name);
            }
        }
        if (!open.empty()) reader.fail_here(text.size(), "the element <" + std::string(open.back()) + "> is not closed");
    } catch (const NotWellFormed& error) {
        if (!result.is_v4) return result;
        fail("\nError: " + path + " is not well-formed XML (line " + std::to_string(error.line) + ": " + error.what +
             ")\n");
    }
    if (!result.is_v4) return result;
    // The regions, once the file is known to be in this layout.
    for (const PendingRegion& region : pending) {
        if (!region.first || !region.last)
            fail("\nError: a region of chain " + region.chain + " in " + path +
                 " has no whole-number startAuthId and endAuthId\n");
        if (!v4_region_in_membrane(region.letter, path, region.chain) || *region.first > *region.last) continue;
        AnnotatedChain& chain = annotation.by_chain[region.chain];
        chain.residues.push_back({*region.first, *region.last});
        if (region.label) chain.mapped.push_back({*region.first, *region.last, *region.label});
    }
    return result;
}

std::string joined_lines(const StructureParse::Lines& lines) {
    std::string text;
    std::size_t size = 0;
    for (const std::string& line : lines) size += line.size();
    text.reserve(size);
    for (const std::string& line : lines) text += line;
    return text;
}

// ---- Span files ---------------------------------------------------------------------

std::string trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// The line's fields when it holds exactly `count` whole numbers, none of them negative.
std::optional<std::vector<std::int64_t>> whole_fields(std::string_view line, std::size_t count) {
    const std::vector<std::string_view> fields = split_fields(line);
    if (fields.size() != count) return std::nullopt;
    std::vector<std::int64_t> numbers;
    for (std::string_view field : fields) {
        if (field.size() > 15 || !all_digits(field)) return std::nullopt;
        std::int64_t number = 0;
        for (char c : field) number = number * 10 + (c - '0');
        numbers.push_back(number);
    }
    return numbers;
}

Annotation read_span(std::string path, const StructureParse::Lines& lines) {
    Annotation annotation;
    annotation.path = std::move(path);
    annotation.form = AnnotationForm::span;
    const std::vector<std::int64_t> counts = *whole_fields(lines[1], 2);
    annotation.span_residues = counts[1];
    std::size_t i = 4;
    for (std::int64_t k = 0; k < counts[0]; ++k, ++i) {
        while (i < lines.size() && trimmed(lines[i]).empty()) ++i;
        if (i >= lines.size())
            fail("\nError: the span file " + annotation.path + " announces " + std::to_string(counts[0]) +
                 " segments and holds " + std::to_string(k) + "\n");
        const auto segment = whole_fields(lines[i], 4);
        if (!segment || (*segment)[0] < 1 || (*segment)[0] > (*segment)[1])
            fail("\nError: line " + std::to_string(i + 1) + " of the span file " + annotation.path +
                 " is not a segment \"start end start end\" (start from 1, not above end)\n");
        annotation.segments.push_back({(*segment)[0], (*segment)[1]});
    }
    return annotation;
}

}  // namespace

bool v4_region_in_membrane(std::string_view letter, const std::string& path, const std::string& chain) {
    // H, B, C, N (v3: I), M and K lie in the membrane; the others do not.
    static constexpr std::string_view membrane = "HBCNMK";
    static constexpr std::string_view elsewhere = "LF123IOEPRSU";
    if (letter.size() == 1 && membrane.find(letter[0]) != std::string_view::npos) return true;
    if (letter.size() == 1 && elsewhere.find(letter[0]) != std::string_view::npos) return false;
    fail("\nError: unknown region type \"" + std::string(letter) + "\" in chain " + chain + " of " + path + "\n");
}

bool looks_like_span(const StructureParse::Lines& lines) {
    if (lines.size() < 4 || !whole_fields(lines[1], 2)) return false;
    const std::string orientation = trimmed(lines[2]);
    return (orientation == "antiparallel" || orientation == "parallel") && trimmed(lines[3]) == "n2c";
}

Annotation read_pdbtm_annotation(std::string path, const StructureParse::Lines& xml_file) {
    if (std::any_of(xml_file.begin(), xml_file.end(),
                    [](const std::string& line) { return line.find("rawData") != std::string::npos; })) {
        // Only a file that names the element is read as XML at all.
        V4Result v4 = read_v4(path, joined_lines(xml_file));
        if (v4.is_v4) return std::move(v4.annotation);
    }
    return read_v3(std::move(path), xml_file);
}

Annotation read_annotation(std::string path, const StructureParse::Lines& lines) {
    if (looks_like_span(lines)) return read_span(std::move(path), lines);
    return read_pdbtm_annotation(std::move(path), lines);
}

Annotation frame_annotation(double half_thickness) {
    Annotation annotation;
    annotation.form = AnnotationForm::frame;
    annotation.half_thickness = half_thickness;
    return annotation;
}

}  // namespace korval
