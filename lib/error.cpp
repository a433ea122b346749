// The one error type of the tool, and the two ways the programs print it.
#include "error.hpp"

#include "file_io.hpp"
#include "text.hpp"

namespace korval {
namespace {

// The parts as KORVAL's stages write them: the reason on a tab-indented line of its own.
std::string on_own_lines(const std::string& what, const std::string& path, const std::string& reason) {
    return "\n" + what + (path.empty() ? "" : " " + path) + ":\n\t" + reason + "\n";
}

// An empty path drops its leading space too, so the text becomes "what: reason".
std::string on_one_line(const std::string& what, const std::string& path, const std::string& reason) {
    return what + (path.empty() ? "" : " " + path) + ": " + reason + "\n";
}

}  // namespace

// The message fills both the first part and the full text. Path and reason stay empty, which is
// how the two printing functions recognise a message to use as it stands.
FatalError::FatalError(const std::string& message)
    : FatalError(std::make_shared<const Parts>(Parts{message, {}, {}, message})) {}

// Layout shapes only the stored text behind message() and what(); the printing functions lay the
// parts out afresh.
FatalError::FatalError(std::string what_went_wrong, std::string path, std::string reason, Layout layout)
    : FatalError(std::make_shared<const Parts>(
          Parts{what_went_wrong, path, reason,
                layout == Layout::own_lines ? on_own_lines(what_went_wrong, path, reason)
                                            : on_one_line(what_went_wrong, path, reason)})) {}

// The base class is initialised before the member, so the message is read before the pointer is
// moved from.
FatalError::FatalError(std::shared_ptr<const Parts> parts) : std::runtime_error(parts->message), parts_(std::move(parts)) {}

void fail_reading(const std::string& path, int error_number, Layout layout, const std::string& what) {
    throw FatalError(what, path, system_error_text(error_number), layout);
}

std::string korval_error_text(const FatalError& error) {
    // Laying out a ready-made message would add a colon, a tab and extra newlines to it.
    if (error.path().empty() && error.reason().empty()) return error.what_went_wrong();
    return on_own_lines(error.what_went_wrong(), error.path(), error.reason());
}

std::string error_line(std::string_view program, const FatalError& error) {
    // A ready-made message can carry its own newlines, as OutputError's does, hence the pass
    // through one_line below.
    const std::string text = error.path().empty() && error.reason().empty()
                                 ? error.what_went_wrong()
                                 : on_one_line(error.what_went_wrong(), error.path(), error.reason());
    return std::string(program) + ": " + one_line(text) + "\n";
}

}  // namespace korval
