// KORVAL: pseudo-energy and Z-score of a membrane protein model.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "error.hpp"
#include "run.hpp"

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

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    ErrorStream error_buffer;
    std::ostream err(&error_buffer);
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    int status = status_complete;
    try {
        korval::RandomEngine engine = korval::entropy_seeded_engine();
        status = korval::run(args, std::cout, err, engine) == korval::RunOutcome::help ? status_help
                                                                                         : status_complete;
    } catch (const korval::FatalError& error) {
        err << error.what();
        status = status_fatal;
    }
    err.flush();
    std::cout.flush();
    if (!std::cout) {
        // The report did not reach its destination (a full disk, a closed pipe): never a success.
        std::fputs("KORVAL: error writing standard output\n", stderr);
        return status_fatal;
    }
    return status;
}
