// Where the programs find the default potential that is installed beside them.
#pragma once

#include <string>
#include <vector>

namespace korval {

/// The places where the default potential may lie, for a program at `executable`, in the
/// order they are tried: share/korval/membrane-ca.intp beside the folder of the program (an
/// installed tree: PREFIX/bin/program and PREFIX/share/korval), then in the program's own
/// folder (a build tree).
std::vector<std::string> default_table_candidates(const std::string& executable);

/// The first of those places that holds a file. Throws FatalError, naming the places tried,
/// when none does.
std::string find_default_table(const std::string& executable);

}  // namespace korval
