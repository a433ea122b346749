// Shared helpers of the fuzz targets: a stream that swallows everything, and checks that
// abort with a message when an invariant of the readers does not hold.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

/// An output stream that counts and drops what it is given.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c == EOF ? 0 : c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

struct NullStream : std::ostream {
    NullBuffer buffer;
    NullStream() : std::ostream(&buffer) {}
};

/// Ends the process with a message: a broken invariant is a finding like a crash.
[[noreturn]] inline void broken(const std::string& what) {
    std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
    std::abort();
}

inline void check(bool holds, const std::string& what) {
    if (!holds) broken(what);
}

/// Splits the fuzzer's bytes at a separator line into at most `parts` texts.
inline std::vector<std::string_view> split_at(std::string_view data, std::string_view separator, std::size_t parts) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < parts) {
        const std::size_t at = data.find(separator);
        if (at == std::string_view::npos) break;
        out.push_back(data.substr(0, at));
        data.remove_prefix(at + separator.size());
    }
    out.push_back(data);
    while (out.size() < parts) out.emplace_back();
    return out;
}

}  // namespace fuzz
