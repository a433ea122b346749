// Where the models come from: paths and directories on the command line, list files,
// standard input, and lists that pair each model with its own annotation.
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korval::rank {

/// One source of models, in command-line order.
struct ModelSource {
    enum class Kind { path, list } kind = Kind::path;
    std::string text;  // a model or directory path; or a list file path, "-" for standard input
};

/// Whether a file name has a model extension: .pdb, .ent, .cif, .mmcif, or one of them with
/// .gz, in any case.
bool has_model_extension(std::string_view name);

/// The model files of a directory (not its subdirectories) with a model extension, in byte
/// order of their names, each as `directory` "/" name. Throws FatalError when it cannot be listed
/// or holds no model file (saying how many entries it passed over and why).
std::vector<std::string> directory_models(const std::string& directory);

/// The paths of a list: one a line, a carriage return before the line feed dropped, lines
/// of white space only skipped.
std::vector<std::string> list_paths(std::string_view text);

/// Expands the sources in order: a directory gives its model files, a list its paths (each
/// of which may be a directory again), anything else is one model, whether it exists or not.
/// `standard_input` serves the list "-". Throws FatalError when a list or directory cannot be read.
std::vector<std::string> collect_models(const std::vector<ModelSource>& sources, std::istream& standard_input);

/// The lines "model<TAB>annotation" of a per-model annotation list, in order; blank lines and
/// lines beginning with "#" are skipped. Throws FatalError naming the first malformed line.
std::vector<std::pair<std::string, std::string>> parse_annotation_list(std::string_view text,
                                                                       const std::string& list_path);

}  // namespace korval::rank
