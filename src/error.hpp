// The one error type of the tool: a fatal condition carrying the exact text to print.
#pragma once

#include <stdexcept>
#include <string>

namespace korval {

/// Thrown by any stage when the run cannot go on. `what()` is the complete message,
/// byte for byte as it must reach standard error; the catcher adds nothing to it.
class FatalError : public std::runtime_error {
public:
    explicit FatalError(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] inline void fail(const std::string& message) { throw FatalError(message); }

}  // namespace korval
