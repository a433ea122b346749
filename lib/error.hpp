// The one error type of the tool: a fatal condition, told by its parts, and the two ways the
// programs print it.
#pragma once

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korval {

/// How an error with a path lays out its text (`message()`, `what()`): on lines of their own,
/// the system's reason on a tab-indented line ("\nError while reading P:\n\tREASON\n"), as
/// KORVAL's stages write every message; or on one line ("Error while reading P: REASON\n"), as
/// korval-rank's modules do. The programs print the parts, whatever the layout.
enum class Layout { own_lines, one_line };

/// Thrown by any stage when the run cannot go on. Its parts: what went wrong, the path it
/// concerns (if any) and the system's reason (if any). An error without a path or reason holds
/// its whole message in `what_went_wrong()`, byte for byte as KORVAL prints it. A message that
/// quotes an input line may hold NUL bytes: `what()`, a C string, ends at the first of them,
/// so the programs print from the parts (`korval_error_text`, `error_line`).
class FatalError : public std::runtime_error {
public:
    explicit FatalError(const std::string& message);
    FatalError(std::string what_went_wrong, std::string path, std::string reason, Layout layout);

    const std::string& what_went_wrong() const noexcept { return parts_->what; }
    const std::string& path() const noexcept { return parts_->path; }
    const std::string& reason() const noexcept { return parts_->reason; }
    /// The whole text in its layout: `what()` without the stop at a NUL byte.
    const std::string& message() const noexcept { return parts_->message; }

private:
    struct Parts {
        std::string what;
        std::string path;
        std::string reason;
        std::string message;
    };
    explicit FatalError(std::shared_ptr<const Parts> parts);
    std::shared_ptr<const Parts> parts_;  // shared: copying the error never throws
};

[[noreturn]] inline void fail(const std::string& message) { throw FatalError(message); }

/// Fails on a file that cannot be read: `what` ("Error while reading"), the path, and the
/// system's text for `error_number`.
[[noreturn]] void fail_reading(const std::string& path, int error_number, Layout layout,
                               const std::string& what = "Error while reading");

/// KORVAL's rendering: the message as its stages write it, on lines of their own.
std::string korval_error_text(const FatalError& error);

/// korval-rank's and korval-derive's rendering: the program's name and the message made one
/// line ("korval-rank: Error while reading t.intp: No such file or directory\n").
std::string error_line(std::string_view program, const FatalError& error);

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
