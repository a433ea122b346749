// The command line of korval-rank: the forms of its options and the settings it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.hpp"
#include "rank/rank_options.hpp"

namespace {

using namespace korval::rank;
using Args = std::vector<std::string>;

// One command line mixes the ways to give a value: as a separate word (-e t.intp), after = on a
// long name (--xml=a.xml), and attached to a short one (-d8, -j2). Models may stand between
// options. Paths and lists go into the one sources vector in the order given, which is why the two
// lists come out between m1.pdb and -weird.pdb.
TEST(RankOptions, LongShortAttachedAndSeparateForms) {
    const RankOptions o = parse_rank_options({"-e", "t.intp", "--xml=a.xml", "m1.pdb", "-f", "list.txt", "--list=-",
                                              "-o", "out.tsv", "--format", "jsonl", "--sort=E", "-d8", "-z", "-n",
                                              "100", "--probability", "0.3", "-s", "42", "-j2", "--no-progress",
                                              "--", "-weird.pdb"});
    EXPECT_EQ(o.table, "t.intp");
    EXPECT_EQ(o.xml, "a.xml");
    // An ASSERT, because the lines below index sources and would read past its end if an entry
    // were missing.
    ASSERT_EQ(o.sources.size(), 4u);
    EXPECT_EQ(o.sources[0].kind, ModelSource::Kind::path);
    EXPECT_EQ(o.sources[0].text, "m1.pdb");
    EXPECT_EQ(o.sources[1].kind, ModelSource::Kind::list);
    EXPECT_EQ(o.sources[1].text, "list.txt");
    EXPECT_EQ(o.sources[2].kind, ModelSource::Kind::list);
    EXPECT_EQ(o.sources[2].text, "-");
    EXPECT_EQ(o.sources[3].kind, ModelSource::Kind::path);  // after "--", a name that looks like an option
    EXPECT_EQ(o.sources[3].text, "-weird.pdb");
    EXPECT_EQ(o.output, "out.tsv");
    EXPECT_EQ(o.format, OutputFormat::jsonl);
    EXPECT_EQ(o.sort, SortKey::E);
    // Digits, number and probability stay as the text that was typed, and prepare_rank turns them
    // into numbers; seed and jobs are already integers here.
    EXPECT_EQ(o.digits, "8");
    EXPECT_TRUE(o.zscore);
    EXPECT_EQ(o.number, "100");
    EXPECT_EQ(o.probability, "0.3");
    EXPECT_EQ(o.seed, 42u);
    EXPECT_EQ(o.jobs, 2u);
    EXPECT_FALSE(o.progress);
}

TEST(RankOptions, Defaults) {
    const RankOptions o = parse_rank_options({"-e", "t", "-x", "a.xml", "m.pdb"});
    EXPECT_EQ(o.format, OutputFormat::tsv);
    EXPECT_EQ(o.sort, SortKey::E);
    EXPECT_EQ(o.digits, "4");
    EXPECT_FALSE(o.zscore);
    EXPECT_EQ(o.number, "300");
    EXPECT_EQ(o.probability, "0.5");
    // An empty optional rather than 0, because 0 is a seed the user may give. prepare_rank draws a
    // seed when this is empty.
    EXPECT_FALSE(o.seed.has_value());
    // Zero stands for -j not given: a typed -j 0 is refused.
    EXPECT_EQ(o.jobs, 0u);
    EXPECT_TRUE(o.progress);
    EXPECT_TRUE(o.output.empty());
    EXPECT_TRUE(o.profile_dir.empty());
    EXPECT_TRUE(o.report.empty());
    EXPECT_EQ(o.window, 9);
}

TEST(RankOptions, PerResidueOutput) {
    const RankOptions o =
        parse_rank_options({"-e", "t", "-x", "a.xml", "--profile", "out dir", "--report=r.html", "--window", "15", "m"});
    // The space shows that a value is taken as one whole argument and not split again.
    EXPECT_EQ(o.profile_dir, "out dir");
    EXPECT_EQ(o.report, "r.html");
    EXPECT_EQ(o.window, 15);
    // 1 is the smallest width accepted; the refused cases further down cover 0, even widths and
    // those above 999.
    EXPECT_EQ(parse_rank_options({"-e", "t", "-x", "a.xml", "--window=1", "m"}).window, 1);
    // The best N models get the detail and the heavy files: 50 by default, 0 or all for every model.
    EXPECT_EQ(o.report_top, 50u);
    EXPECT_EQ(o.profile_top, 50u);
    // The first element fixes the type as a pair of const char* and size_t, and the braced ones
    // after it convert to it. Both 0 and all are stored as 0, so code that reads the count must
    // take 0 as no limit and not as no models. 1000000000 is the largest count accepted.
    for (const auto& [text, count] : {std::pair{"7", std::size_t{7}}, {"0", 0}, {"all", 0}, {"1000000000", 1000000000}}) {
        const RankOptions top = parse_rank_options({"-e", "t", "-x", "a.xml", "--report-top", text, "--profile-top", text, "m"});
        EXPECT_EQ(top.report_top, count) << text;
        EXPECT_EQ(top.profile_top, count) << text;
    }
    // "-1" and the empty string follow the option as its value, so the complaint is about the
    // value and not about an unknown option or a missing one. "ALL" is refused because this word
    // is matched by case, unlike the sort keys, and 1000000001 is one above the limit.
    for (const char* bad : {"-1", "x", "", "1000000001", "ALL", "2.5"}) {
        // A std::string, so that "--" + option below joins text; two plain literals could not be
        // added.
        for (const std::string option : {"report-top", "profile-top"}) {
            try {
                parse_rank_options({"-e", "t", "-x", "a.xml", "--" + option, bad, "m"});
                // Reached only when nothing was thrown. Without it, a bad value that was accepted
                // would pass unnoticed.
                ADD_FAILURE() << option << " " << bad;
            } catch (const korval::FatalError& error) {
                EXPECT_EQ(error.message(), "Error: --" + option + " must be a whole number from 0 to 1000000000, or all, not '" +
                                               bad + "'\n");
            }
        }
    }
}

// Every line carries -z because --sort Z is refused without it. Each key is tried with a capital
// and in lower case, except none, which is tried as written.
TEST(RankOptions, SortKeys) {
    for (const auto& [text, key] : {std::pair{"E", SortKey::E}, {"e", SortKey::E}, {"Z", SortKey::Z},
                                    {"z", SortKey::Z}, {"Zperm", SortKey::Zperm},
                                    {"zperm", SortKey::Zperm}, {"none", SortKey::none}})
        EXPECT_EQ(parse_rank_options({"-e", "t", "-x", "a.xml", "m", "-z", "--sort", text}).sort, key) << text;
}

// With -x a.xml the same command line is refused for want of a model. A list names models as well
// as annotations, so here empty sources are valid and prepare_rank takes the models from the list.
TEST(RankOptions, AnAnnotationListNeedsNoOtherModels) {
    const RankOptions o = parse_rank_options({"-e", "t", "-x", "pairs.tsv"});
    EXPECT_FALSE(xml_is_single_annotation(o.xml));
    EXPECT_TRUE(o.sources.empty());
    EXPECT_TRUE(xml_is_single_annotation("a.xml"));
}

// An ordinary command line needs an annotation and a model; asking for help or the version must
// get past those checks.
TEST(RankOptions, HelpAndVersionNeedNothingElse) {
    EXPECT_TRUE(parse_rank_options({"--help"}).help);
    EXPECT_TRUE(parse_rank_options({"-h"}).help);
    EXPECT_TRUE(parse_rank_options({"-V"}).version);
}

// Most lines are complete but for one fault, so the message expected can only come from the check
// under test. Several values sit right at a limit: -n 2 where more than 2 is needed, -p at both
// excluded ends 0 and 1, and a seed of 18446744073709551616, one more than 64 bits hold. For
// --window, 8 is in range but even, while 1001 is odd but too large.
TEST(RankOptions, RefusedCommandLines) {
    const struct {
        Args args;
        // The whole text including the final newline. Some messages name an option by its long
        // form even when the short one was typed: -o gives --output and -j gives --jobs.
        std::string message;
    } cases[] = {
        {{"-e", "t", "m.pdb"}, "Error: -x argument required (an annotation, or a list of them), or --frame\n"},
        {{"-e", "t", "-x", "a.xml"},
         "Error: no model given (paths, directories, -f LIST, or a -x list of models and annotations)\n"},
        {{"-e", "t", "-x", "a.xml", "m", "-n", "2"}, "Error: -n argument must be >2\n"},
        {{"-e", "t", "-x", "a.xml", "m", "-p", "1"}, "Error: -p argument must belong to ]0;1[\n"},
        {{"-e", "t", "-x", "a.xml", "m", "-p", "0"}, "Error: -p argument must belong to ]0;1[\n"},
        {{"-e", "t", "-x", "a.xml", "m", "-d", "0"}, "Error: -d argument must be >0\n"},
        {{"-e", "t", "-x", "a.xml", "m", "--sort", "Z"}, "Error: --sort Z needs the Z-score (-z)\n"},
        {{"-e", "t", "-x", "a.xml", "m", "--sort", "energy"}, "Error: --sort must be E, Z, Zperm or none, not 'energy'\n"},
        {{"-e", "t", "-x", "a.xml", "m", "--format", "csv"}, "Error: --format must be tsv or jsonl, not 'csv'\n"},
        {{"-e", "t", "-x", "a.xml", "m", "--seed", "-1"},
         "Error: --seed must be a whole number from 0 to 18446744073709551615\n"},
        {{"-e", "t", "-x", "a.xml", "m", "--seed", "18446744073709551616"},
         "Error: --seed must be a whole number from 0 to 18446744073709551615\n"},
        {{"-e", "t", "-x", "a.xml", "m", "-j", "0"}, "Error: --jobs must be a whole number from 1 to 4096\n"},
        {{"-e", "t", "-x", "a.xml", "m", "-j", "two"}, "Error: --jobs must be a whole number from 1 to 4096\n"},
        {{"-e", "t", "-x", "a.xml", "m", "--zscores"}, "Error: unknown option --zscores\n"},
        {{"-e", "t", "-x", "a.xml", "m", "-q"}, "Error: unknown option -q\n"},
        {{"-e", "t", "-x", "a.xml", "m", "-zb"}, "Error: unknown option -zb (flags are given one by one)\n"},
        {{"-e", "t", "-x", "a.xml", "m", "--zscore=yes"}, "Error: option --zscore takes no value\n"},
        {{"-e", "t", "-x", "a.xml", "m", "-o"}, "Error: option --output requires a value\n"},
        {{"-e", "t", "-x", "a.xml", "m", "--window", "8"}, "Error: --window must be an odd whole number from 1 to 999\n"},
        {{"-e", "t", "-x", "a.xml", "m", "--window", "0"}, "Error: --window must be an odd whole number from 1 to 999\n"},
        {{"-e", "t", "-x", "a.xml", "m", "--window", "1001"},
         "Error: --window must be an odd whole number from 1 to 999\n"},
        {{"-e", "t", "-x", "a.xml", "m", "--window", "nine"},
         "Error: --window must be an odd whole number from 1 to 999\n"},
        {{"-e", "t", "-x", "a.xml", "m", "--profile"}, "Error: option --profile requires a value\n"},
        {{"-e", "t", "-x", "a.xml", "-"},
         "Error: a model path '-' is not read; use -f - to read model paths from standard input\n"},
    };
    for (const auto& c : cases) {
        try {
            parse_rank_options(c.args);
            // Not fatal, so the remaining cases still run, and the arguments are printed because
            // the loop gives no other hint of which case it was.
            ADD_FAILURE() << "accepted: " << testing::PrintToString(c.args);
        } catch (const korval::FatalError& error) {
            // message is a std::string, so this compares the text and not two pointers.
            EXPECT_EQ(error.what(), c.message) << testing::PrintToString(c.args);
        }
    }
}

// Each long name is looked for as a substring, so the layout and wording of the help may change
// freely. An option added to the parser is checked here only once its name is put in this list.
TEST(RankOptions, HelpNamesEveryOption) {
    const std::string help = rank_help_text();
    for (const char* option : {"--energy", "--xml", "--list", "--output", "--format", "--sort", "--digits",
                               "--zscore", "--number", "--probability", "--seed", "--jobs", "--no-progress",
                               "--profile", "--report", "--window", "--help", "--version"})
        EXPECT_THAT(help, testing::HasSubstr(option));
}

}  // namespace
