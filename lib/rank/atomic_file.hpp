// An output file that appears complete or not at all: the text goes to a temporary file in
// the same directory, which is renamed over the target once everything is written. A target
// that is a device or a pipe (/dev/null, a FIFO) is written directly instead. A file replaced
// keeps its mode; a symbolic link is kept, and the file it leads to is replaced.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace korval::rank {

class AtomicFile {
public:
    /// Creates the temporary file next to `path` (next to the file it leads to, when a symbolic
    /// link); throws FatalError when it cannot, or when `path` is a directory.
    explicit AtomicFile(std::string path);
    /// Removes the temporary file unless it was committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    std::ostream& stream() { return stream_; }
    /// The temporary file's path (for tests); empty when the target is written directly.
    const std::string& temporary_path() const { return temporary_; }

    /// Flushes, syncs and renames the temporary file to the target; throws FatalError when
    /// any of it fails (the temporary file is then removed).
    void commit();
    /// Removes the temporary file; the target is left as it was.
    void discard();

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(int fd) : fd_(fd), data_(1 << 16) { setp(data_.data(), data_.data() + data_.size()); }
        bool failed() const { return failed_; }
        int error() const { return error_; }

    protected:
        int overflow(int c) override;
        int sync() override;

    private:
        bool drain();
        int fd_;
        std::vector<char> data_;
        bool failed_ = false;
        int error_ = 0;
    };

    std::string path_;
    std::string target_;  // the file replaced: `path_`, or the file a symbolic link leads to
    std::string temporary_;
    int fd_ = -1;
    std::unique_ptr<Buffer> buffer_;
    std::ostream stream_;
    bool direct_ = false;
    bool done_ = false;
};

/// Whether the paths `a` and `b`, neither empty, name one file: the same text, or one
/// existing file under two names.
bool same_file(const std::string& a, const std::string& b);

/// Throws FatalError when the existing regular file `output`, given with `option`, is one of
/// `inputs` (by identity, so another name or a link for the same file counts too).
void refuse_input_as_output(const std::string& output, const std::string& option,
                            const std::vector<std::string>& inputs);

}  // namespace korval::rank
