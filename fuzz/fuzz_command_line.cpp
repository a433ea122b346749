// Fuzz target: the command line. The input is the argument list, arguments separated by
// NUL bytes; it is read, tested, and the number format of E and Z is applied.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "error.hpp"
#include "fuzz_support.hpp"
#include "text.hpp"

// Only the setting tests may fail: parse_command_line runs outside any try, so an exception from
// it ends the process as a finding, while a FatalError from check_settings is accepted if its
// message ends in a line feed. A request for help returns before those tests, so the bounds below
// hold only for settings that passed them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    // The last argument has no NUL after it: "-n", NUL, "3" gives two arguments, and a lone NUL
    // gives two empty ones. Only empty input leaves the list empty.
    if (size > 0) args.push_back(current);

    fuzz::NullStream err;
    const korval::RunSettings settings = korval::parse_command_line(args, err);
    if (args.empty()) fuzz::check(settings.opt_help, "no help for an empty argument list");
    if (settings.opt_help) {
        fuzz::NullStream out;
        korval::display_help(out);
        return 0;
    }
    try {
        korval::check_settings(settings, err);
    } catch (const korval::FatalError& error) {
        const std::string& message = error.message();
        fuzz::check(!message.empty() && message.back() == '\n', "fatal message without its line feed");
        return 0;
    }
    // Settings that pass their tests give sane numbers.
    fuzz::check(!korval::path_missing(settings.entpdb) && !korval::path_missing(settings.fileXML) &&
                    !korval::path_missing(settings.uniq_intp_file),
                "a missing path passed");
    fuzz::check(korval::numeric_value(settings.N.text) > 2, "-n of 2 or less passed");
    const double p = korval::numeric_value(settings.pId.text);
    // A NaN fails both comparisons, so it is reported too.
    fuzz::check(p > 0 && p < 1, "-p outside ]0;1[ passed");
    const int places = korval::digits_places(settings.digits.text);
    fuzz::check(places >= 0 && places <= korval::max_digits, "places out of range");
    const std::string e = korval::format_fixed(-1.0 / 3.0, places);
    // With 4 places, "-0.3333" is 4 + 3 characters: sign, zero and point are extra. With 0 places
    // the point goes, leaving "-0", 2 characters.
    fuzz::check(e.size() == static_cast<std::size_t>(places) + (places > 0 ? 3 : 2), "fixed-point width");
    return 0;
}
