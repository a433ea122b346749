// KORVAL: pseudo-energy and Z-score of a membrane protein model.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "error.hpp"
#include "run.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "file_io.hpp"

// The arguments reach the tool as typed: the C runtime expands no wildcards in them.
extern "C" {
int _dowildcard = 0;
}
#endif

namespace {

constexpr int status_complete = 0;
constexpr int status_help = 1;
constexpr int status_fatal = 2;

// Standard output is fully buffered; standard error is written a whole line at a time,
// standard output being flushed first, so a terminal or a combined capture shows the lines
// in the order they were produced.
class ErrorStream : public std::streambuf {
public:
    ~ErrorStream() override { sync(); }

protected:
    int overflow(int c) override {
        if (c == EOF) return 0;
        const char ch = static_cast<char>(c);
        xsputn(&ch, 1);
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        pending_.append(s, static_cast<std::size_t>(n));
        const std::size_t last = pending_.rfind('\n');
        if (last != std::string::npos) {
            write_out(last + 1);
        }
        return n;
    }
    int sync() override {
        write_out(pending_.size());
        return 0;
    }

private:
    void write_out(std::size_t count) {
        if (count == 0) return;
        std::cout.flush();
        std::fwrite(pending_.data(), 1, count, stderr);
        pending_.erase(0, count);
    }
    std::string pending_;
};

int run_program(const std::vector<std::string>& args) {
    std::ios::sync_with_stdio(false);
    ErrorStream error_buffer;
    std::ostream err(&error_buffer);
    int status = status_complete;
    try {
        korval::RandomEngine engine = korval::entropy_seeded_engine();
        status = korval::run(args, std::cout, err, engine) == korval::RunOutcome::help ? status_help
                                                                                         : status_complete;
    } catch (const korval::OutputError&) {
        status = status_fatal;  // reported below, as the failure of standard output
    } catch (const korval::FatalError& error) {
        err << korval::korval_error_text(error);
        status = status_fatal;
    } catch (const std::bad_alloc&) {
        err << "\nError: out of memory\n";
        status = status_fatal;
    }
    err.flush();
    std::cout.flush();
    if (!std::cout) {
        // The report did not reach its destination (a full disk, a closed output): never a success.
        std::fputs("KORVAL: error writing standard output\n", stderr);
        return status_fatal;
    }
    return status;
}

}  // namespace

#ifdef _WIN32
// Windows: the arguments come as UTF-16 and go on as UTF-8, the text that the tool handles
// and prints. Standard output and error are in text mode, the console's convention: each
// line feed is written as CR LF, while a lone carriage return (the progress display) stays
// as it is. A console shows the UTF-8 output as such while the tool runs.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(korval::utf8_from_wide(argv[i]));
    _setmode(_fileno(stdout), _O_TEXT);
    _setmode(_fileno(stderr), _O_TEXT);
    const UINT console_page = ::GetConsoleOutputCP();
    if (console_page != 0) ::SetConsoleOutputCP(CP_UTF8);
    const int status = run_program(args);
    if (console_page != 0) ::SetConsoleOutputCP(console_page);
    return status;
}
#else
int main(int argc, char** argv) {
    // A reader that goes away (| head -1) ends the program quietly by SIGPIPE, even when the
    // signal was ignored by whoever started it.
    std::signal(SIGPIPE, SIG_DFL);
    return run_program(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
#endif
