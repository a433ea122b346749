// The output file appears whole on commit, and not at all otherwise.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include "error.hpp"
#include "rank/atomic_file.hpp"

namespace {

using korval::rank::AtomicFile;
namespace fs = std::filesystem;

// Each test works in a new directory of its own, so the number of entries there shows exactly what
// AtomicFile leaves behind: the target, its temporary, or both. The tests write through stream(),
// then end with commit(), discard() or plain destruction, and read the target and count the
// entries after each. The last tests cover files committed as a group and the check that refuses
// outputs which clash with each other or with an input.
class Atomic : public testing::Test {
protected:
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "korval-rank-out-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X's in place, so it needs a writable buffer.
        // The pointer it returns leads into name, and dir_ takes its own copy before name goes
        // away.
        dir_ = ::mkdtemp(name.data());
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string read(const fs::path& path) const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The empty braces become a default directory_iterator, which is the end position. The count
    // does not descend, so a folder counts as one entry whatever it holds.
    std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }
    fs::path dir_;
};

TEST_F(Atomic, CommitWritesTheWholeTextUnderTheName) {
    const fs::path target = dir_ / "rows.tsv";
    const std::string big(300000, 'r');  // more than the buffer holds
    {
        AtomicFile file(target.string());
        // The temporary has to sit beside the target, because a rename cannot cross file systems.
        EXPECT_EQ(fs::path(file.temporary_path()).parent_path(), dir_);
        file.stream() << "header\n" << big;
        EXPECT_FALSE(fs::exists(target));
        file.commit();
    }
    EXPECT_EQ(read(target), "header\n" + big);
    EXPECT_EQ(entries(), 1u);
}

TEST_F(Atomic, WithoutCommitNothingAppearsAndAnOldFileStays) {
    const fs::path target = dir_ / "rows.tsv";
    std::ofstream(target) << "old\n";
    {
        // The inner scope matters: leaving it runs the destructor without a commit, which must
        // remove the temporary.
        AtomicFile file(target.string());
        file.stream() << "half a run";
        file.stream().flush();
        // The two entries are the old rows.tsv and the temporary.
        EXPECT_EQ(entries(), 2u);
    }
    EXPECT_EQ(read(target), "old\n");
    EXPECT_EQ(entries(), 1u);

    AtomicFile discarded(target.string());
    discarded.stream() << "x";
    discarded.discard();
    EXPECT_EQ(read(target), "old\n");
    // The object is still alive here, so discard() itself has removed the temporary, not the
    // destructor.
    EXPECT_EQ(entries(), 1u);
}

TEST_F(Atomic, ReplacesAnOldFileOnCommit) {
    const fs::path target = dir_ / "rows.tsv";
    std::ofstream(target) << "old\n";
    AtomicFile file(target.string());
    file.stream() << "new\n";
    file.commit();
    // Read while file is still in scope: the text must be complete once commit() returns, without
    // waiting for the destructor.
    EXPECT_EQ(read(target), "new\n");
}

TEST_F(Atomic, APipeIsWrittenDirectlyNotReplaced) {
    const fs::path fifo = dir_ / "rows.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Opening a pipe blocks until the other end is opened too, so the reader needs its own thread,
    // started before AtomicFile opens the pipe. read() returns only when the writing end is
    // closed.
    std::thread reader([&] { received = read(fifo); });
    {
        AtomicFile file(fifo.string());
        EXPECT_TRUE(file.temporary_path().empty());
        file.stream() << "through the pipe\n";
        file.commit();
    }
    reader.join();
    EXPECT_EQ(received, "through the pipe\n");
    // A rename onto the path would have left a regular file here.
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(entries(), 1u);
}

TEST_F(Atomic, NoDirectoryNoFile) {
    try {
        AtomicFile file((dir_ / "missing" / "rows.tsv").string());
        FAIL();
    } catch (const korval::FatalError& error) {
        EXPECT_THAT(error.what(), testing::StartsWith("Error: cannot create an output file next to "));
        EXPECT_THAT(error.what(), testing::EndsWith("rows.tsv: No such file or directory\n"));
    }
}

TEST_F(Atomic, ARenameThatFailsIsReported) {
    // A directory as the target is refused at once; one that appears meanwhile (not empty)
    // makes the rename fail, and the text goes nowhere.
    fs::create_directories(dir_ / "folder" / "inside");
    EXPECT_THROW(AtomicFile((dir_ / "folder").string()), korval::FatalError);
    // Only folder is counted, so the refused constructor left no temporary.
    EXPECT_EQ(entries(), 1u);
    AtomicFile file((dir_ / "rows.tsv").string());
    fs::create_directories(dir_ / "rows.tsv" / "inside");
    file.stream() << "rows\n";
    EXPECT_THROW(file.commit(), korval::FatalError);
    // These are folder and the rows.tsv directory; the failed commit has already removed its
    // temporary, although file is still alive.
    EXPECT_EQ(entries(), 2u);
}

// Files committed together appear together, or none of them: one that cannot be written
// leaves every target as it was.
TEST_F(Atomic, FilesCommittedTogetherAppearTogetherOrNotAtAll) {
    const fs::path rows = dir_ / "rows.tsv";
    const fs::path meta = dir_ / "rows.tsv.meta.json";
    std::ofstream(rows) << "old rows\n";
    std::ofstream(meta) << "old meta\n";
    {
        AtomicFile first(rows.string());
        AtomicFile second(meta.string());
        first.stream() << "new rows\n";
        second.stream() << "new meta\n";
        // The second cannot be written whole (its stream has failed): neither is renamed.
        second.stream().setstate(std::ios::badbit);
        // The sound file comes first, so renaming in turn would replace rows.tsv before the
        // failure was met. The null entry is skipped.
        EXPECT_THROW(korval::rank::commit_together({&first, nullptr, &second}), korval::FatalError);
    }
    EXPECT_EQ(read(rows), "old rows\n");
    EXPECT_EQ(read(meta), "old meta\n");
    EXPECT_EQ(entries(), 2u);
    {
        AtomicFile first(rows.string());
        AtomicFile second(meta.string());
        first.stream() << "new rows\n";
        second.stream() << "new meta\n";
        korval::rank::commit_together({&first, nullptr, &second});
    }
    EXPECT_EQ(read(rows), "new rows\n");
    EXPECT_EQ(read(meta), "new meta\n");
    EXPECT_EQ(entries(), 2u);
}

// Outputs are compared by identity where the file exists and by resolved path where it does
// not yet; the message names both paths.
TEST_F(Atomic, OutputsThatAreOneFileOrAnInputAreRefused) {
    using korval::rank::OutputFile;
    const std::string d = dir_.string();
    std::ofstream(dir_ / "model.pdb") << "ATOM\n";
    fs::create_directories(dir_ / "sub");
    fs::create_symlink("model.pdb", dir_ / "link.pdb");
    // A hard link has a path of its own that resolves to itself, so only the file's identity shows
    // that it is model.pdb.
    fs::create_hard_link(dir_ / "model.pdb", dir_ / "hard.pdb");
    // absent.pdb is never created. The case that names it as an output too is accepted, as there
    // is no input file to write over.
    const std::vector<std::string> inputs = {d + "/model.pdb", d + "/absent.pdb"};
    const struct {
        std::vector<OutputFile> outputs;
        std::string message;  // empty: accepted
    } cases[] = {
        {{{d + "/new.tsv", "-o"}, {d + "/sub/../new.tsv", "--report"}},
         "Error: -o " + d + "/new.tsv and --report " + d + "/sub/../new.tsv are one file; the one would be "
         "written over by the other\n"},
        {{{d + "/new.tsv", "-o"}, {d + "/./new.tsv", "--report"}},
         "Error: -o " + d + "/new.tsv and --report " + d + "/./new.tsv are one file; the one would be written over "
         "by the other\n"},
        {{{d + "/link.pdb", "-o"}}, "Error: -o " + d + "/link.pdb is the same file as the input " + d +
                                        "/model.pdb; it would be written over\n"},
        {{{d + "/hard.pdb", "-o"}}, "Error: -o " + d + "/hard.pdb is the same file as the input " + d +
                                        "/model.pdb; it would be written over\n"},
        {{{d + "/a.tsv", "-o"}, {d + "/b.tsv", "--report"}, {d + "/absent.pdb", "x"}}, ""},
        {{{"/dev/null", "-o"}, {"/dev/null", "--report"}}, ""},  // a device takes both
    };
    for (const auto& c : cases) {
        try {
            korval::rank::refuse_clashing_outputs(c.outputs, inputs);
            // Reached only when nothing was thrown, so a case that expects a message fails here.
            EXPECT_EQ(c.message, "") << c.outputs[0].path;
        } catch (const korval::FatalError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
    // Neither path exists, so this rests on path resolution: sub/.. leads back to the same
    // new.tsv, while sub/new.tsv stays another file.
    EXPECT_TRUE(korval::rank::same_file(d + "/new.tsv", d + "/sub/../new.tsv"));
    EXPECT_FALSE(korval::rank::same_file(d + "/new.tsv", d + "/sub/new.tsv"));
}

}  // namespace
