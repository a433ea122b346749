// A report stream that fails in the middle of a long Z-score run stops the run at once
// with OutputError, instead of building every remaining decoy first.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "error.hpp"
#include "run.hpp"

namespace {

// Takes the first `room` bytes, then fails every write, like a disk that fills up.
class FillingDisk : public std::streambuf {
public:
    explicit FillingDisk(std::size_t room) : room_(room) {}
    const std::string& written() const { return written_; }

protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return 0;
        if (room_ == 0) return traits_type::eof();
        --room_;
        written_.push_back(static_cast<char>(c));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const auto taken = std::min(room_, static_cast<std::size_t>(n));
        written_.append(s, taken);
        room_ -= taken;
        return static_cast<std::streamsize>(taken);
    }

private:
    std::size_t room_;
    std::string written_;
};

const std::string data = KORVAL_DATA_DIR;

TEST(OutputFailure, DiskFullDuringTheProgressDisplayStopsTheDecoys) {
    // Three residues: E = 9 (A-C at 5 A) + 6 (A-L at 10 A) - 4.75 (C-L at 5 A) = 10.25.
    const std::string report = "\nFile: " + data + "/hostile/three.pdb\n\nChain: A ... OK\n\n"
                               "3 residues in the lipid bilayer\n\nE = 10.2500\n\n";
    FillingDisk disk(report.size());
    std::ostream out(&disk);
    std::ostringstream err;
    korval::RandomEngine engine(7);
    const std::vector<std::string> args{"-i", data + "/hostile/three.pdb", "-x", data + "/hostile/three.xml",
                                        "-e", data + "/hostile/pairs.intp", "-z", "-n", "2e7"};
    // 2e7 decoys take seconds; the first progress line comes after 140,000 of them. (All
    // decoys of this structure have one energy: a run to the end ends with a FatalError.)
    EXPECT_THROW(korval::run(args, out, err, engine), korval::OutputError);
    EXPECT_EQ(disk.written(), report);
    EXPECT_EQ(err.str(), "");
}

TEST(OutputFailure, DiskAlreadyFullStopsBeforeTheFirstDecoy) {
    FillingDisk disk(0);
    std::ostream out(&disk);
    std::ostringstream err;
    korval::RandomEngine engine(7);
    const std::vector<std::string> args{"-i", data + "/hostile/three.pdb", "-x", data + "/hostile/three.xml",
                                        "-e", data + "/hostile/pairs.intp", "-z", "-b", "-n", "2e7"};
    EXPECT_THROW(korval::run(args, out, err, engine), korval::OutputError);
    EXPECT_EQ(disk.written(), "");
}

}  // namespace
