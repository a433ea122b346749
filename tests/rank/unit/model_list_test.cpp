// Where the models come from: directories, lists, standard input, annotation lists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "error.hpp"
#include "rank/model_list.hpp"

namespace {

using namespace korval::rank;
namespace fs = std::filesystem;
using testing::ElementsAre;

// A new directory that lives as long as the object. The destructor also runs when a failed
// assertion leaves the test early or an exception passes through.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the unique name over the six X, which needs a modifiable buffer.
        std::string name = (fs::temp_directory_path() / "korval-rank-list-XXXXXX").string();
        path_ = ::mkdtemp(name.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    // Opening creates the file, so an empty text is enough where just the name matters. `name` may
    // lead into a subdirectory, but that must exist already: the stream creates none.
    void write(const std::string& name, const std::string& text = "") const {
        std::ofstream(path_ / name, std::ios::binary) << text;
    }

private:
    fs::path path_;
};

TEST(ModelList, Extensions) {
    // Case does not matter, and a name may consist of the extension alone.
    for (const char* name : {"a.pdb", "a.ent", "a.cif", "a.pdb.gz", "a.ent.gz", "a.cif.gz", ".pdb", "a.PDB", "a.Ent",
                             "A.CIF.GZ", "a.mmcif", "a.MMCIF.gz", "a.pdb.GZ"})
        EXPECT_TRUE(has_model_extension(name)) << name;
    // One .gz at most is taken off before the extension is looked at: a.cif.gz.gz leaves a.cif.gz,
    // which ends in .gz and not in a model extension.
    for (const char* name : {"a.xml", "a.gz", "a.pdb.bak", "a.pdbx", "a.tar.gz", "pdb", "a.cif.gz.gz", "a.mcif"})
        EXPECT_FALSE(has_model_extension(name)) << name;
}

TEST(ModelList, DirectoryGivesItsModelFilesInNameOrder) {
    TempDir dir;
    // Created out of order on purpose of the sort: names compare by byte, so "B.pdb" comes before
    // "a.cif.gz".
    for (const char* name : {"b.pdb", "a.cif.gz", "c.txt", "d.ent", "B.pdb", "e.pdb.gz", "notes.xml"}) dir.write(name);
    fs::create_directory(dir.path() / "sub.pdb");  // a directory is no model, whatever its name
    // The inner file has a model name but must not appear, because subdirectories are not
    // searched.
    dir.write("sub.pdb/inner.pdb");
    const std::string d = dir.path().string();
    EXPECT_THAT(directory_models(d),
                ElementsAre(d + "/B.pdb", d + "/a.cif.gz", d + "/b.pdb", d + "/d.ent", d + "/e.pdb.gz"));
    // A slash at the end of the argument is not doubled in the paths.
    EXPECT_THAT(directory_models(d + "/"), ElementsAre(d + "/B.pdb", d + "/a.cif.gz", d + "/b.pdb", d + "/d.ent",
                                                       d + "/e.pdb.gz"));
}

TEST(ModelList, UnreadableDirectory) {
    EXPECT_THROW(directory_models("/nonexistent/korval"), korval::FatalError);
}

TEST(ModelList, ADirectoryWithoutModelsSaysWhatItSkipped) {
    TempDir dir;
    // Each entry is counted under one reason: two files without a model extension and one
    // directory make 3, although "sub" has no extension either.
    for (const char* name : {"a.txt", "b.pdb.bak"}) dir.write(name);
    fs::create_directory(dir.path() / "sub");
    const std::string d = dir.path().string();
    try {
        directory_models(d);
        ADD_FAILURE() << "no error";
    } catch (const korval::FatalError& error) {
        EXPECT_EQ(error.message(), "Error: the directory " + d +
                                       " holds no model file: 3 entries skipped, 2 of them without a model extension "
                                       "(.pdb, .ent, .cif, .mmcif, or with .gz), 1 of them directories (not searched)\n");
    }
}

TEST(ModelList, ListPathsOneALine) {
    // The CR of a CR LF goes and blank lines are dropped, but blanks within or before a name stay,
    // as they can belong to it: " x.pdb" keeps its first character.
    EXPECT_THAT(list_paths("a.pdb\r\n\nb c.pdb\n \t \n x.pdb\nlast.cif"), ElementsAre("a.pdb", "b c.pdb", " x.pdb", "last.cif"));
    EXPECT_THAT(list_paths(""), ElementsAre());
}

TEST(ModelList, SourcesExpandInCommandLineOrder) {
    TempDir dir;
    dir.write("x.pdb");
    dir.write("y.cif");
    // The list names a directory, which is expanded at its place between the two files. The list
    // itself lies in that directory too, but .txt keeps it out of the result.
    dir.write("list.txt", "first.pdb\n" + dir.path().string() + "\nmissing.pdb\n");
    std::istringstream standard_input("from-stdin-1.pdb\nfrom-stdin-2.pdb\n");
    const std::string d = dir.path().string();
    const std::vector<ModelSource> sources = {{ModelSource::Kind::path, "arg.pdb"},
                                              {ModelSource::Kind::list, d + "/list.txt"},
                                              {ModelSource::Kind::list, "-"},
                                              {ModelSource::Kind::path, d}};
    // Nothing is checked or merged here: missing.pdb passes through although it does not exist,
    // and x.pdb and y.cif come twice because two sources lead to them.
    EXPECT_THAT(collect_models(sources, standard_input),
                ElementsAre("arg.pdb", "first.pdb", d + "/x.pdb", d + "/y.cif", "missing.pdb", "from-stdin-1.pdb",
                            "from-stdin-2.pdb", d + "/x.pdb", d + "/y.cif"));
}

TEST(ModelList, UnreadableListStopsTheRun) {
    // Needed for the call only; no source is "-", so nothing is read from it.
    std::istringstream none;
    try {
        collect_models({{ModelSource::Kind::list, "/nonexistent/list.txt"}}, none);
        FAIL();
    } catch (const korval::FatalError& error) {
        EXPECT_STREQ(error.what(),
                     "Error while reading the model list /nonexistent/list.txt: No such file or directory\n");
    }
}

TEST(ModelList, AnnotationList) {
    // The first line contains a tab like a real pair and is skipped for its #. The CR is not part
    // of "a.xml", and the empty line is no error.
    const auto pairs = parse_annotation_list("# model\tannotation\na.pdb\ta.xml\r\n\nb.cif.gz\tdir/b.xml\n", "l.tsv");
    // Stops the test on a wrong count, since the lines below index the vector.
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"a.pdb", "a.xml"}));
    EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"b.cif.gz", "dir/b.xml"}));
}

TEST(ModelList, MalformedAnnotationListLines) {
    // A bad line after a good one is a broken list; a bad first line means the file is no list at all.
    const std::string broken = "Error: line 2 of the annotation list l.tsv is not \"model<TAB>annotation\"\n";
    const std::string no_list =
        "Error: -x l.tsv is neither an annotation (PDBTM XML, a span file) nor a list of \"model<TAB>annotation\" "
        "lines (its line 1 is neither)\n";
    // A line needs exactly two fields, neither empty, so a missing tab, a second tab and an empty
    // side all fail. Only "no-tab" follows a good line and gets the message with a line number for
    // a broken list.
    const std::pair<const char*, std::string> cases[] = {
        {"a.pdb a.xml\n", no_list},  {"ok.pdb\tok.xml\nno-tab\n", broken}, {"\ta.xml\n", no_list},
        {"a.pdb\t\n", no_list},      {"a\tb\tc\n", no_list},
    };
    for (const auto& [text, expected] : cases) {
        try {
            parse_annotation_list(text, "l.tsv");
            // Records the failure and goes on, so the remaining cases still run.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const korval::FatalError& error) {
            EXPECT_EQ(error.what(), expected) << text;
        }
    }
}

}  // namespace
