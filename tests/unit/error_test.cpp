// The one error type: its parts, the layout of its text, and the programs' two renderings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "error.hpp"
#include "file_io.hpp"

namespace korval {
namespace {

// Each case takes one FatalError through three texts. The Layout it was built with shapes only
// message() and what(): korval_error_text puts the reason on its own tabbed line even for a
// one_line error, and error_line folds everything onto one line behind the program name. An error
// built from finished text has no parts, so its message comes back unchanged.
TEST(FatalError, PartsLayoutAndBothRenderings) {
    const struct {
        FatalError error;
        std::string message;  // as thrown: what() and message()
        std::string korval;   // KORVAL's rendering
        std::string line;     // korval-rank's rendering
    } cases[] = {
        {FatalError("\nError: -i argument required\n"), "\nError: -i argument required\n",
         "\nError: -i argument required\n", "korval-rank: Error: -i argument required\n"},
        {FatalError("Error while reading", "t.intp", "No such file or directory", Layout::own_lines),
         "\nError while reading t.intp:\n\tNo such file or directory\n",
         "\nError while reading t.intp:\n\tNo such file or directory\n",
         "korval-rank: Error while reading t.intp: No such file or directory\n"},
        {FatalError("Error while reading the model list", "l.txt", "Is a directory", Layout::one_line),
         "Error while reading the model list l.txt: Is a directory\n",
         "\nError while reading the model list l.txt:\n\tIs a directory\n",
         "korval-rank: Error while reading the model list l.txt: Is a directory\n"},
        // A reason without a path.
        {FatalError("Error while reading standard input", "", "Bad file descriptor", Layout::one_line),
         "Error while reading standard input: Bad file descriptor\n",
         "\nError while reading standard input:\n\tBad file descriptor\n",
         "korval-rank: Error while reading standard input: Bad file descriptor\n"},
        // A path that breaks the line is joined on the program's one line.
        {FatalError("Error while reading", "a\nb", "No such file or directory", Layout::one_line),
         "Error while reading a\nb: No such file or directory\n",
         "\nError while reading a\nb:\n\tNo such file or directory\n",
         "korval-rank: Error while reading a b: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        // what() is a C string, but the std::string on the other side makes this a comparison of
        // contents, not of pointers.
        EXPECT_EQ(c.error.what(), c.message);
        EXPECT_EQ(korval_error_text(c.error), c.korval);
        EXPECT_EQ(error_line("korval-rank", c.error), c.line);
    }
}

TEST(FatalError, ANulByteInTheMessageReachesBothRenderings) {
    // The NUL is appended as a char because a std::string built from a plain literal would end at
    // it.
    const std::string quoted = std::string("Error: bad line a") + '\0' + "b\n";
    const FatalError error(quoted);
    EXPECT_EQ(std::string(error.what()), "Error: bad line a");  // a C string stops there
    EXPECT_EQ(korval_error_text(error), quoted);
    EXPECT_EQ(error_line("korval-derive", error), "korval-derive: " + quoted);
}

TEST(ReadOrFail, TheBytesOrTheParts) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string path = (dir / "korval-read-or-fail.txt").string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read back. Binary mode and the explicit length 5 keep the NUL and the
    // "\r\n" as they are.
    std::ofstream(path, std::ios::binary) << std::string("a\0b\r\n", 5);
    EXPECT_EQ(read_or_fail(path, Layout::one_line), std::string("a\0b\r\n", 5));
    // With the file gone, the same path serves as the missing-file case below.
    std::filesystem::remove(path);
    try {
        read_or_fail(path, Layout::own_lines, "Error in x while reading");
        // Reached only if nothing was thrown; ADD_FAILURE records the failure and does not throw,
        // so the handler stays out of it.
        ADD_FAILURE() << "no error";
    } catch (const FatalError& error) {
        EXPECT_EQ(error.what_went_wrong(), "Error in x while reading");
        EXPECT_EQ(error.path(), path);
        EXPECT_EQ(error.reason(), "No such file or directory");
    }
    try {
        // Without a third argument the message starts with the default "Error while reading".
        read_or_fail(dir.string(), Layout::one_line);
        ADD_FAILURE() << "no error";
    } catch (const FatalError& error) {
        EXPECT_EQ(error.message(), "Error while reading " + dir.string() + ": Is a directory\n");
    }
}

}  // namespace
}  // namespace korval
