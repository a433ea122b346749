// An output file that appears complete or not at all.
#include "rank/atomic_file.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>

#include "error.hpp"
#include "file_io.hpp"

namespace korval::rank {
namespace {

// "out/rows.tsv" gives "out/.rows.tsv.tmp-XXXXXX". The directory part keeps its slash, so the
// temporary file lies in the target's own folder, where rename can replace the target in one step;
// a bare name stays relative to the working directory.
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
    // c_str() ends at the first NUL, so the system calls below would act on a shorter name than
    // the one given.
    if (path_.find('\0') != std::string::npos) fail("Error: cannot write " + path_ + ": the name holds a NUL byte\n");
    // A symbolic link is kept: the file it leads to is the one replaced.
    target_ = path_;
    struct stat link {};
    if (::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char resolved[PATH_MAX];
        // realpath needs the file at the end of the link to exist, so a dangling link is refused
        // here.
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
        // temporary_ stays empty in this case, and prepare, publish and discard skip the sync, the
        // rename and the unlink.
        direct_ = true;
    } else {
        std::string name = temporary_template(target_);
        // mkstemp writes the name it chose over the X's, which is why it gets the string's own
        // buffer. temporary_ is set only after success, so discard never unlinks a bare template.
        fd_ = ::mkstemp(name.data());
        if (fd_ < 0)
            fail("Error: cannot create an output file next to " + path_ + ": " + system_error_text(errno) + "\n");
        temporary_ = name;
        // mkstemp makes the file private; give it the mode of the file it replaces, else the
        // mode a newly created file would have.
        if (exists) {
            ::fchmod(fd_, target.st_mode & 07777);
        } else {
            // The mask can only be read by setting it, so it is put back at once. A mask of 022
            // gives a new file 0666 & ~022 = 0644.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(fd_, 0666 & ~mask);
        }
    }
    // The buffer needs the open descriptor, so stream_ starts without one and is joined to it
    // last; rdbuf also clears the error state that the null buffer had set.
    buffer_ = std::make_unique<Buffer>(fd_);
    stream_.rdbuf(buffer_.get());
}

AtomicFile::~AtomicFile() { discard(); }

// Writes out all that is pending. The first failure is kept in error_, and later calls write
// nothing more and return false.
bool AtomicFile::Buffer::drain() {
    const char* p = pbase();
    std::size_t left = static_cast<std::size_t>(pptr() - pbase());
    while (left > 0 && !failed_) {
        // write may take only part: of 65536 bytes with 4096 taken, p moves on and 61440 are left
        // for the next round.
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

// Called when the put area is full; draining it makes room for c. not_eof keeps the result of a
// successful call with no character from looking like a failure.
int AtomicFile::Buffer::overflow(int c) {
    if (!drain()) return traits_type::eof();
    if (c != traits_type::eof()) {
        *pptr() = static_cast<char>(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

// The -1 makes flush() set the stream's badbit, which prepare sees through good().
int AtomicFile::Buffer::sync() { return drain() ? 0 : -1; }

void AtomicFile::commit() {
    prepare();
    publish();
}

// Does nothing the second time, so publish can call it whether or not the caller has.
void AtomicFile::prepare() {
    if (done_ || prepared_) return;
    stream_.flush();
    // The flush has to come before the fsync, or text still in the buffer would not be synced;
    // both come before the rename, so the target's name never leads to half-written text.
    const bool written = stream_.good() && !buffer_->failed() && (direct_ || ::fsync(fd_) == 0);
    // Taken before close, which may change errno. The buffer's own error comes first because errno
    // may have moved on since that write failed.
    const int saved = buffer_->failed() ? buffer_->error() : errno;
    const bool closed = ::close(fd_) == 0;
    // Keeps discard from closing the number again, which by then may belong to another open file.
    fd_ = -1;
    if (!written || !closed) {
        discard();
        fail("Error: cannot write " + path_ + ": " + system_error_text(written ? errno : saved) + "\n");
    }
    prepared_ = true;
}

void AtomicFile::publish() {
    if (done_) return;
    prepare();
    if (!direct_ && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        discard();
        fail("Error: cannot write " + path_ + ": " + system_error_text(error) + "\n");
    }
    // From here on discard, and so the destructor, leaves the file alone.
    done_ = true;
}

namespace {

// The folders of the targets, each opened once and locked for as long as the lock is held:
// in the order of their identities, so that two runs locking the same folders cannot wait for
// each other.
class FolderLocks {
public:
    // The map sorts folders by device and inode, whatever the order or spelling of the targets.
    // "out/a.tsv" and "./out/b.tsv" lead to one entry; the second descriptor is closed, since
    // locking one folder through two descriptors would make the run wait for itself.
    explicit FolderLocks(const std::vector<std::string>& targets) {
        std::map<std::pair<dev_t, ino_t>, int> folders;
        for (const std::string& target : targets) {
            const std::size_t slash = target.rfind('/');
            const std::string folder =
                slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : target.substr(0, slash);
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) continue;  // the rename reports a folder that cannot be used
            struct stat identity {};
            if (::fstat(fd, &identity) != 0 || !folders.emplace(std::make_pair(identity.st_dev, identity.st_ino), fd).second)
                ::close(fd);
        }
        for (const auto& [identity, fd] : folders) {
            while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
            fds_.push_back(fd);
        }
    }
    ~FolderLocks() {
        for (const int fd : fds_) ::close(fd);  // closing lets the lock go
    }
    FolderLocks(const FolderLocks&) = delete;
    FolderLocks& operator=(const FolderLocks&) = delete;

private:
    std::vector<int> fds_;
};

}  // namespace

void commit_together(const std::vector<AtomicFile*>& files) {
    std::vector<AtomicFile*> present;
    for (AtomicFile* file : files)
        if (file != nullptr) present.push_back(file);
    try {
        // The slow writing and syncing is done before the locks are taken, so other runs wait only
        // for the renames.
        for (AtomicFile* file : present) file->prepare();
    } catch (const FatalError&) {
        for (AtomicFile* file : present) file->discard();
        throw;
    }
    std::vector<std::string> targets;
    for (const AtomicFile* file : present)
        if (!file->temporary_path().empty()) targets.push_back(file->target());
    // Held until the function returns or throws, so it spans every publish below.
    const FolderLocks lock(targets);
    try {
        for (AtomicFile* file : present) file->publish();
    } catch (const FatalError&) {
        for (AtomicFile* file : present) file->discard();
        throw;
    }
}

// Can be called repeatedly and at any stage. It sets done_, so a later prepare or publish does
// nothing.
void AtomicFile::discard() {
    if (done_) return;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!direct_ && !temporary_.empty()) ::unlink(temporary_.c_str());
    done_ = true;
}

std::string resolved_path(const std::string& path) {
    namespace fs = std::filesystem;
    char resolved[PATH_MAX];
    if (path.find('\0') != std::string::npos) return path;
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
    const fs::path given(path);
    const std::string name = given.filename().string();
    // An empty name, "." or ".." is no file name to put after a folder, so such paths go to the
    // fallback below.
    if (!name.empty() && name != "." && name != "..") {
        const fs::path folder = given.parent_path().empty() ? fs::path(".") : given.parent_path();
        if (::realpath(folder.c_str(), resolved) != nullptr) {
            std::string out = resolved;
            // The root resolves to "/" and already ends in a slash; "/data/out" does not.
            if (!out.ends_with('/')) out += '/';
            return out + name;
        }
    }
    // Works on the text alone, so links are not followed here. If no absolute path can be made,
    // the given one is normalised.
    std::error_code ignored;
    const fs::path absolute = fs::absolute(given, ignored);
    return (ignored ? given : absolute).lexically_normal().string();
}

namespace {

// Where a path leads: an existing file by its identity, else by its resolved path.
struct Place {
    bool exists = false;
    bool regular = false;
    std::pair<dev_t, ino_t> identity{};
    std::string resolved;
};

// Fills either identity or resolved, never both, so callers must look at exists before comparing.
Place place_of(const std::string& path) {
    Place place;
    struct stat info {};
    if (path.find('\0') == std::string::npos && ::stat(path.c_str(), &info) == 0) {
        place.exists = true;
        place.regular = S_ISREG(info.st_mode);
        place.identity = {info.st_dev, info.st_ino};
    } else {
        place.resolved = resolved_path(path);
    }
    return place;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    const Place first = place_of(a);
    const Place second = place_of(b);
    // A file that is there and one that is not cannot be the same.
    if (first.exists != second.exists) return false;
    return first.exists ? first.identity == second.identity : first.resolved == second.resolved;
}

void refuse_clashing_outputs(const std::vector<OutputFile>& outputs, const std::vector<std::string>& inputs) {
    // The inputs that exist, by identity (a missing input is not written over).
    std::map<std::pair<dev_t, ino_t>, const std::string*> input_files;
    for (const std::string& input : inputs) {
        struct stat info {};
        if (input.find('\0') == std::string::npos && ::stat(input.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            input_files.emplace(std::make_pair(info.st_dev, info.st_ino), &input);
    }
    std::map<std::pair<dev_t, ino_t>, const OutputFile*> existing;
    std::map<std::string, const OutputFile*> to_be_made;
    for (const OutputFile& output : outputs) {
        const Place place = place_of(output.path);
        if (place.exists && !place.regular) continue;  // a device or a pipe is written as it is
        if (place.exists) {
            if (const auto input = input_files.find(place.identity); input != input_files.end())
                fail("Error: " + output.role + " " + output.path + " is " +
                     (*input->second == output.path ? std::string("an input of the run")
                                                    : "the same file as the input " + *input->second) +
                     "; it would be written over\n");
        }
        const OutputFile* other = nullptr;
        if (place.exists) {
            // emplace keeps the earlier entry, so at->second is the output that claimed the file
            // first and the message can name both.
            const auto [at, added] = existing.emplace(place.identity, &output);
            if (!added) other = at->second;
        } else {
            // Files not there yet have no inode to compare: "rows.tsv" and "./rows.tsv" clash
            // through their equal resolved paths.
            const auto [at, added] = to_be_made.emplace(place.resolved, &output);
            if (!added) other = at->second;
        }
        if (other != nullptr)
            fail("Error: " + other->role + " " + other->path + " and " + output.role + " " + output.path +
                 " are one file; the one would be written over by the other\n");
    }
}

void refuse_input_as_output(const std::string& output, const std::string& option,
                            const std::vector<std::string>& inputs) {
    // With a single output only the check against the inputs can fail; option becomes the role
    // named in the message.
    refuse_clashing_outputs({{output, option}}, inputs);
}

}  // namespace korval::rank
