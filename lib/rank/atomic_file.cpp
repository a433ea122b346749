// An output file that appears complete or not at all.
#include "rank/atomic_file.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error.hpp"
#include "file_io.hpp"

namespace korval::rank {
namespace {

std::string temporary_template(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return directory + "." + name + ".tmp-XXXXXX";
}

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)), stream_(nullptr) {
    const auto cannot_write = [this](int error) {
        fail("Error: cannot write " + path_ + ": " + system_error_text(error) + "\n");
    };
    if (path_.find('\0') != std::string::npos) fail("Error: cannot write " + path_ + ": the name holds a NUL byte\n");
    // A symbolic link is kept: the file it leads to is the one replaced.
    target_ = path_;
    struct stat link {};
    if (::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path_.c_str(), resolved) == nullptr) cannot_write(errno);
        target_ = resolved;
    }
    struct stat target {};
    const bool exists = ::stat(target_.c_str(), &target) == 0;
    if (exists && S_ISDIR(target.st_mode)) cannot_write(EISDIR);
    if (exists && !S_ISREG(target.st_mode)) {
        // A device or a pipe (/dev/null, a FIFO) is written as it is: it cannot be replaced.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) fail("Error: cannot write " + path_ + ": " + system_error_text(errno) + "\n");
        direct_ = true;
    } else {
        std::string name = temporary_template(target_);
        fd_ = ::mkstemp(name.data());
        if (fd_ < 0)
            fail("Error: cannot create an output file next to " + path_ + ": " + system_error_text(errno) + "\n");
        temporary_ = name;
        // mkstemp makes the file private; give it the mode of the file it replaces, else the
        // mode a newly created file would have.
        if (exists) {
            ::fchmod(fd_, target.st_mode & 07777);
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(fd_, 0666 & ~mask);
        }
    }
    buffer_ = std::make_unique<Buffer>(fd_);
    stream_.rdbuf(buffer_.get());
}

AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::Buffer::drain() {
    const char* p = pbase();
    std::size_t left = static_cast<std::size_t>(pptr() - pbase());
    while (left > 0 && !failed_) {
        const ssize_t wrote = ::write(fd_, p, left);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
            error_ = errno;
            break;
        }
        p += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
    setp(data_.data(), data_.data() + data_.size());
    return !failed_;
}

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
    const bool written = stream_.good() && !buffer_->failed() && (direct_ || ::fsync(fd_) == 0);
    const int saved = buffer_->failed() ? buffer_->error() : errno;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!written || !closed) {
        discard();
        fail("Error: cannot write " + path_ + ": " + system_error_text(written ? errno : saved) + "\n");
    }
    if (!direct_ && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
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

bool same_file(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

void refuse_input_as_output(const std::string& output, const std::string& option,
                            const std::vector<std::string>& inputs) {
    struct stat out {};
    if (::stat(output.c_str(), &out) != 0) return;  // a new file replaces no input
    if (!S_ISREG(out.st_mode)) return;               // a device or a pipe is written as it is
    for (const std::string& input : inputs) {
        struct stat in {};
        if (input.find('\0') == std::string::npos && ::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev &&
            in.st_ino == out.st_ino)
            fail("Error: " + option + " " + output + " is " +
                 (input == output ? std::string("an input of the run") : "the same file as the input " + input) +
                 "; it would be written over\n");
    }
}

}  // namespace korval::rank
