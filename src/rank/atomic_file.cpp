// An output file that appears complete or not at all.
#include "rank/atomic_file.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error.hpp"
#include "file_io.hpp"

namespace korval::rank {
namespace {

// Sends stream output through Buffer to a descriptor, which is either a temporary file or the
// target itself. commit and discard both end the object's use by setting done_, after which
// further calls and the destructor do nothing. The temporary name keeps the target's directory,
// because rename cannot cross file systems: out/r.tsv gives out/.r.tsv.tmp-XXXXXX.
std::string temporary_template(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return directory + "." + name + ".tmp-XXXXXX";
}

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)), stream_(nullptr) {
    struct stat target {};
    if (::stat(path_.c_str(), &target) == 0 && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode)) {
        // A device or a pipe (/dev/null, a FIFO) is written as it is: it cannot be replaced.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) fail("Error: cannot write " + path_ + ": " + system_error_text(errno) + "\n");
        direct_ = true;
    } else {
        // mkstemp replaces the X letters inside name, so the real path is known only after the
        // call.
        std::string name = temporary_template(path_);
        fd_ = ::mkstemp(name.data());
        if (fd_ < 0)
            fail("Error: cannot create an output file next to " + path_ + ": " + system_error_text(errno) + "\n");
        temporary_ = name;
        // mkstemp makes the file private; give it the mode a newly created file would have.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd_, 0666 & ~mask);
    }
    buffer_ = std::make_unique<Buffer>(fd_);
    // A stream built on a null buffer starts in a bad state; setting the buffer clears it.
    stream_.rdbuf(buffer_.get());
}

AtomicFile::~AtomicFile() { discard(); }

// Loops because write may take only part of the data. After a failure failed_ stays set and later
// text is dropped, though the buffer is still emptied so that callers can go on.
bool AtomicFile::Buffer::drain() {
    const char* p = pbase();
    std::size_t left = static_cast<std::size_t>(pptr() - pbase());
    while (left > 0 && !failed_) {
        const ssize_t wrote = ::write(fd_, p, left);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
            break;
        }
        p += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
    setp(data_.data(), data_.data() + data_.size());
    return !failed_;
}

// Called when the buffer is full. The drain makes room, so c can then be stored; eof as c only
// asks for the drain.
int AtomicFile::Buffer::overflow(int c) {
    if (!drain()) return traits_type::eof();
    if (c != traits_type::eof()) {
        *pptr() = static_cast<char>(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int AtomicFile::Buffer::sync() { return drain() ? 0 : -1; }

void AtomicFile::commit() {
    if (done_) return;
    stream_.flush();
    // Flushing comes before fsync, and both before the rename, so that the target's name never
    // points to text that is still unwritten. Pipes and many devices do not support fsync, so
    // direct output skips it.
    const bool written = stream_.good() && !buffer_->failed() && (direct_ || ::fsync(fd_) == 0);
    const int saved = errno;
    const bool closed = ::close(fd_) == 0;
    // Keeps discard from closing the same number again, which may by then belong to another open
    // file.
    fd_ = -1;
    if (!written || !closed) {
        discard();
        fail("Error: cannot write " + path_ + ": " + system_error_text(written ? errno : saved) + "\n");
    }
    if (!direct_ && ::rename(temporary_.c_str(), path_.c_str()) != 0) {
        // Kept before discard, whose unlink may change errno.
        const int error = errno;
        discard();
        fail("Error: cannot write " + path_ + ": " + system_error_text(error) + "\n");
    }
    done_ = true;
}

void AtomicFile::discard() {
    if (done_) return;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!direct_) ::unlink(temporary_.c_str());
    done_ = true;
}

}  // namespace korval::rank
