// The one error type of the tool: a fatal condition carrying the exact text to print.
#pragma once

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

namespace korval {

/// Thrown by any stage when the run cannot go on. `message()` is the complete message,
/// byte for byte as it must reach standard error; the catcher adds nothing to it. A message
/// that quotes an input line may hold NUL bytes: `what()`, a C string, ends at the first
/// of them, so the program prints `message()`.
class FatalError : public std::runtime_error {
public:
    explicit FatalError(const std::string& message)
        : std::runtime_error(message), message_(std::make_shared<const std::string>(message)) {}

    const std::string& message() const noexcept { return *message_; }

private:
    std::shared_ptr<const std::string> message_;  // shared: copying the error never throws
};

[[noreturn]] inline void fail(const std::string& message) { throw FatalError(message); }

/// Thrown when the report's stream has failed (a full disk, a closed output): the run
/// stops, and the program, which owns the stream, reports the failure itself.
class OutputError : public FatalError {
public:
    OutputError() : FatalError("\nError: the report could not be written\n") {}
};

/// Stops the run when `out` can no longer be written: a long Z-score run to a full disk
/// ends at once, not after its last decoy.
inline void require_writable(const std::ostream& out) {
    if (!out) throw OutputError();
}

}  // namespace korval
