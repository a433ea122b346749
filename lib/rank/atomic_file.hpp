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
    /// The first half of commit: flushes, syncs and closes the temporary file, which stays
    /// unseen; throws FatalError as commit does. publish() then renames it to the target.
    void prepare();
    /// Renames the prepared file to the target (nothing for a device or a pipe); throws
    /// FatalError when it cannot.
    void publish();
    /// The file replaced: the path given, or the file a symbolic link leads to.
    const std::string& target() const { return target_; }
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
    bool prepared_ = false;
    bool done_ = false;
};

/// Commits `files` (null entries skipped) as one: each is prepared first, and only when all
/// are written whole are they renamed to their targets, one after another, while the folders
/// that hold them are locked (flock) against other runs doing the same. So a run's rows and
/// their provenance are both from that run, or both the earlier ones: two runs on one output
/// never leave the rows of one beside the provenance of the other. Throws FatalError (every
/// temporary file removed, no target touched) when one of them cannot be written.
void commit_together(const std::vector<AtomicFile*>& files);

/// Whether the paths `a` and `b`, neither empty, name one file: one existing file under two
/// names (another name, a symbolic link, a hard link), or, where a file is not there yet, the
/// same path once "." and "..", symbolic links of its folders and a relative start are resolved.
bool same_file(const std::string& a, const std::string& b);

/// Where an output path leads: the file itself when it exists (its links followed), else its
/// folder resolved with the name added; a folder that is not there either is taken as given,
/// made absolute and normal.
std::string resolved_path(const std::string& path);

/// A file a run is to write: its path and how the messages name it ("-o", "--report", "the
/// provenance of -o rows.tsv", "the profile file of the model m.pdb").
struct OutputFile {
    std::string path;
    std::string role;
};

/// Throws FatalError, naming both paths, when one of `outputs` is one of `inputs` (by identity,
/// so another name or a link for the same file counts too, or by resolved path), or when two
/// outputs are one file. A device or a pipe (/dev/null) may take several outputs.
void refuse_clashing_outputs(const std::vector<OutputFile>& outputs, const std::vector<std::string>& inputs);

/// The same check for one output given with `option`.
void refuse_input_as_output(const std::string& output, const std::string& option,
                            const std::vector<std::string>& inputs);

}  // namespace korval::rank
