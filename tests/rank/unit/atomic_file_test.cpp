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

class Atomic : public testing::Test {
protected:
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "korval-rank-out-XXXXXX").string();
        dir_ = ::mkdtemp(name.data());
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string read(const fs::path& path) const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }
    fs::path dir_;
};

TEST_F(Atomic, CommitWritesTheWholeTextUnderTheName) {
    const fs::path target = dir_ / "rows.tsv";
    const std::string big(300000, 'r');  // more than the buffer holds
    {
        AtomicFile file(target.string());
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
        AtomicFile file(target.string());
        file.stream() << "half a run";
        file.stream().flush();
        EXPECT_EQ(entries(), 2u);
    }
    EXPECT_EQ(read(target), "old\n");
    EXPECT_EQ(entries(), 1u);

    AtomicFile discarded(target.string());
    discarded.stream() << "x";
    discarded.discard();
    EXPECT_EQ(read(target), "old\n");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(Atomic, ReplacesAnOldFileOnCommit) {
    const fs::path target = dir_ / "rows.tsv";
    std::ofstream(target) << "old\n";
    AtomicFile file(target.string());
    file.stream() << "new\n";
    file.commit();
    EXPECT_EQ(read(target), "new\n");
}

TEST_F(Atomic, APipeIsWrittenDirectlyNotReplaced) {
    const fs::path fifo = dir_ / "rows.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = read(fifo); });
    {
        AtomicFile file(fifo.string());
        EXPECT_TRUE(file.temporary_path().empty());
        file.stream() << "through the pipe\n";
        file.commit();
    }
    reader.join();
    EXPECT_EQ(received, "through the pipe\n");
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
    EXPECT_EQ(entries(), 1u);
    AtomicFile file((dir_ / "rows.tsv").string());
    fs::create_directories(dir_ / "rows.tsv" / "inside");
    file.stream() << "rows\n";
    EXPECT_THROW(file.commit(), korval::FatalError);
    EXPECT_EQ(entries(), 2u);
}

}  // namespace
