// An output file that appears complete or not at all: the text goes to a temporary file in
// the same directory, which is renamed over the target once everything is written. A target
// that is a device or a pipe (/dev/null, a FIFO) is written directly instead.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace korval::rank {

class AtomicFile {
public:
    /// Creates the temporary file next to `path`; throws FatalError when it cannot.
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

    protected:
        int overflow(int c) override;
        int sync() override;

    private:
        bool drain();
        int fd_;
        std::vector<char> data_;
        bool failed_ = false;
    };

    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    std::unique_ptr<Buffer> buffer_;
    std::ostream stream_;
    bool direct_ = false;
    bool done_ = false;
};

}  // namespace korval::rank
