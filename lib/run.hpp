// The run driver: reads the command line, then calls the stages in their fixed order.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "zscore.hpp"

namespace korval {

enum class RunOutcome { complete, help };

/// One whole run over the arguments (without the program name): the report on `out`,
/// warnings on `err`. Returns how the run ended; throws FatalError on a fatal error, the
/// lines already written staying written.
RunOutcome run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, RandomEngine& engine);

}  // namespace korval
