// Where the models come from: paths and directories on the command line, list files,
// standard input, and lists that pair each model with its own annotation.
#include "rank/model_list.hpp"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "error.hpp"
#include "file_io.hpp"

namespace korval::rank {
namespace {

namespace fs = std::filesystem;

// Asks through the error_code form, which does not throw: a path that does not exist or cannot be
// examined answers false, so expand passes it on as one model.
bool is_directory(const std::string& path) {
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

// Appends at the end of `models`, so a directory's files stand where the directory itself was
// given. Names from directory_models are added without another look, which keeps the search one
// level deep.
void expand(const std::string& path, std::vector<std::string>& models) {
    if (is_directory(path)) {
        std::vector<std::string> inside = directory_models(path);
        models.insert(models.end(), std::make_move_iterator(inside.begin()), std::make_move_iterator(inside.end()));
    } else {
        models.push_back(path);
    }
}

// The lines are views into `text`, which must outlive them. Blank lines are kept, because
// parse_annotation_list counts lines by them; "a\r\n\nb\n" gives "a", "" and "b", the last line
// feed opening no further line.
std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // After a last line without a line feed, `end` is the text's size, so `pos` passes it and
        // the loop ends.
        pos = end + 1;
    }
    return lines;
}

}  // namespace

// Lowers ASCII letters only, whatever the locale. "X.PDB.GZ" becomes "x.pdb.gz", then "x.pdb", and
// is accepted; one ".gz" is taken off, so "x.pdb.gz.gz" is refused.
bool has_model_extension(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::string_view text = lower;
    if (text.ends_with(".gz")) text.remove_suffix(3);
    return text.ends_with(".pdb") || text.ends_with(".ent") || text.ends_with(".cif") || text.ends_with(".mmcif");
}

std::vector<std::string> directory_models(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(directory, error);
    if (error) throw FatalError("Error while reading the directory", directory, error.message(), Layout::one_line);
    std::size_t other_names = 0;
    std::size_t directories = 0;
    for (const fs::directory_entry& entry : it) {
        std::error_code ignored;
        const std::string name = entry.path().filename().string();
        // Tested before the name, so a directory called "old.pdb" counts as a directory and not as
        // a model.
        if (entry.is_directory(ignored))
            ++directories;
        else if (has_model_extension(name))
            names.push_back(name);
        else
            ++other_names;
    }
    // With three other files and one directory the message says 4 entries skipped, 3 without a
    // model extension and 1 a directory; a part with a zero count is left out.
    if (names.empty()) {
        std::string why = "Error: the directory " + directory + " holds no model file: " +
                          std::to_string(other_names + directories) + " entries skipped";
        if (other_names > 0)
            why += ", " + std::to_string(other_names) +
                   " of them without a model extension (.pdb, .ent, .cif, .mmcif, or with .gz)";
        if (directories > 0) why += ", " + std::to_string(directories) + " of them directories (not searched)";
        fail(why + "\n");
    }
    // The file system lists entries in no particular order; sorting makes the order the same from
    // run to run. Capitals come before small letters: "B.pdb", then "a.pdb".
    std::sort(names.begin(), names.end());
    std::string prefix = directory;
    // "models" and "models/" both give "models/a.pdb".
    if (!prefix.ends_with('/')) prefix += '/';
    for (std::string& name : names) name = prefix + name;
    return names;
}

std::vector<std::string> list_paths(std::string_view text) {
    std::vector<std::string> paths;
    // Blanks around or inside a path are kept, as they may belong to the file name; the line is
    // copied, so the result does not depend on `text`.
    for (std::string_view line : text_lines(text))
        if (line.find_first_not_of(" \t\f") != std::string_view::npos) paths.emplace_back(line);
    return paths;
}

std::vector<std::string> collect_models(const std::vector<ModelSource>& sources, std::istream& standard_input) {
    std::vector<std::string> models;
    for (const ModelSource& source : sources) {
        if (source.kind == ModelSource::Kind::path) {
            expand(source.text, models);
            continue;
        }
        std::string contents;
        if (source.text == "-") {
            contents.assign(std::istreambuf_iterator<char>(standard_input), std::istreambuf_iterator<char>());
        } else {
            contents = read_or_fail(source.text, Layout::one_line, "Error while reading the model list");
        }
        // A listed path may be a directory but is not opened as a further list, so lists cannot
        // nest.
        for (const std::string& path : list_paths(contents)) expand(path, models);
    }
    return models;
}

std::vector<std::pair<std::string, std::string>> parse_annotation_list(std::string_view text,
                                                                       const std::string& list_path) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t number = 0;
    for (std::string_view line : text_lines(text)) {
        // Counted before blank and comment lines are skipped, so the number in a message is the
        // one an editor shows.
        ++number;
        if (line.empty() || line.front() == '#') continue;
        const std::size_t tab = line.find('\t');
        // A good line has exactly one tab with text on both sides: "m.pdb", tab, "a.xml". A line
        // of blanks alone has no tab and counts as malformed, unlike in list_paths.
        const bool malformed = tab == std::string_view::npos || tab == 0 || tab + 1 == line.size() ||
                               line.find('\t', tab + 1) != std::string_view::npos;
        // Before any pair has been read, a malformed line suggests that the file is no list at
        // all, so the message says so; after a pair it is a mistake within a list.
        if (malformed && pairs.empty())
            fail("Error: -x " + list_path +
                 " is neither an annotation (PDBTM XML, a span file) nor a list of \"model<TAB>annotation\" "
                 "lines (its line " + std::to_string(number) + " is neither)\n");
        if (malformed)
            fail("Error: line " + std::to_string(number) + " of the annotation list " + list_path +
                 " is not \"model<TAB>annotation\"\n");
        pairs.emplace_back(std::string(line.substr(0, tab)), std::string(line.substr(tab + 1)));
    }
    return pairs;
}

}  // namespace korval::rank
