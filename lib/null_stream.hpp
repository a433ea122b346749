// An output stream for report lines and warnings that a caller does not want.
#pragma once

#include <ostream>
#include <streambuf>

namespace korval {

namespace detail {
// Takes every write and keeps nothing.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

struct NullBufferHolder {
    NullBuffer buffer;
};
}  // namespace detail

/// A stream that accepts every write, keeps nothing and stays good (so that no check of the
/// stream's state mistakes it for a failed output). One per thread, as any stream.
class NullStream : private detail::NullBufferHolder, public std::ostream {
public:
    NullStream() : std::ostream(&buffer) {}
};

}  // namespace korval
