// The header and rows of korval-rank, their escaping and their ranking.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rank/report.hpp"

namespace {

using namespace korval::rank;

// The permutation mean sits 4 above E with an sd of 2, so Zperm is (E - (E + 4)) / 2 = -2 for any
// finite E. A test that ranks by Zperm must therefore replace perm, or its scored rows all tie.
// Without z the decoy statistics stay unset, and so do the four columns taken from them. Coverage
// is left unset too.
Row scored(std::string model, double E, std::optional<double> z = std::nullopt) {
    Row row;
    row.model = std::move(model);
    row.ok = true;
    row.chains = 2;
    row.residues = 48;
    row.E = E;
    row.absent = 0;
    row.agreement = 0.9321;
    if (z) row.decoys = korval::DecoyStatistics{1.5, 0.25, *z, 0.125, {}};
    row.perm = korval::PermutationMoments{E + 4, 2};  // Zperm -2
    return row;
}

// Sets just the name and the message. The status and the missing numbers come from the defaults of
// Row, which the rows below print as error and NA or null.
Row failed(std::string model, std::string message) {
    Row row;
    row.model = std::move(model);
    row.message = std::move(message);
    return row;
}

// A tab or line break inside a field would split the row, so each becomes a backslash and a
// letter, and the backslash itself is doubled to keep the escape reversible. A double quote is
// handled another way: the whole field is put in quotes and each inner quote doubled.
TEST(Escaping, TsvFieldsKeepOneLineAndTheirColumns) {
    EXPECT_EQ(tsv_escape("a\tb\nc\rd\\e"), "a\\tb\\nc\\rd\\\\e");
    EXPECT_EQ(tsv_escape("plain/path.pdb"), "plain/path.pdb");
    EXPECT_EQ(tsv_escape("odd \"x\".pdb"), "\"odd \"\"x\"\".pdb\"");
}

// The table stays valid UTF-8 whatever a path holds: each byte that is not part of a UTF-8
// character, and each control byte, as \xHH; valid UTF-8 as it is.
TEST(Escaping, TsvFieldsOfBytesThatAreNotUtf8OrControlBytes) {
    // Bytes that form no complete character are escaped one by one: the surrogate ED A0 80 gives
    // three escapes, and the cut sequence E2 82 gives two. The case ending in a zero byte passes
    // its length, 20, because a string built from the bare literal would stop before that byte.
    // The last case needs both rules: the quote is doubled inside a quoted field and the byte E9
    // is written as hex.
    const std::pair<std::string, std::string> cases[] = {
        {"latin1 caf\xE9.pdb", "latin1 caf\\xE9.pdb"},
        {"\xFF\xFE", "\\xFF\\xFE"},
        {"overlong \xC0\xAF", "overlong \\xC0\\xAF"},
        {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
        {"cut \xE2\x82", "cut \\xE2\\x82"},
        {std::string("bell\x07 esc\x1b del\x7f nul\0", 20), "bell\\x07 esc\\x1B del\\x7F nul\\x00"},
        {"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80"},
        {"a\\x41", "a\\\\x41"},  // a backslash of the path is doubled, so \xHH is never ambiguous
        {"q\"\xE9", "\"q\"\"\\xE9\""},
    };
    for (const auto& [text, escaped] : cases) EXPECT_EQ(tsv_escape(text), escaped) << text;
}

TEST(Escaping, JsonStrings) {
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"tab\there\nline", "\"tab\\there\\nline\""},
        {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},  // valid UTF-8 stays
        {"bad\xff", "\"bad\\ufffd\""},
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},     // an overlong form is no character
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // nor is a surrogate
        {"cut\xe2\x82", "\"cut\\ufffd\\ufffd\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json_string(c.text), c.json) << c.text;
}

// The digits argument governs the energies and the Z columns, while seq_agreement, coverage and
// seconds have three decimals whatever it is. So 0.9996 prints as 1.000 and 0.9321 as 0.932. The
// message column is empty for a scored model, but its tab stays, which keeps the column count
// equal to the header's.
TEST(Rows, TsvRowOfAScoredModel) {
    Row row = scored("models/a b.pdb", -116.85056, -2.345678);
    row.seconds = 0.25;
    row.coverage = 0.9996;
    EXPECT_EQ(row_text(row, OutputFormat::tsv, 4),
              "models/a b.pdb\tok\t2\t48\t-116.8506\t-2.3457\t0.1250\t1.5000\t0.2500\t-2.0000\t-112.8506\t2.0000\t0\t0.932"
              "\t1.000\t0.250\t\n");
    // An unset coverage prints NA. An sd of zero takes away only Zperm, which would divide by it;
    // the permutation mean and the sd itself are still printed.
    row.coverage.reset();
    row.perm->sd = 0;  // E the same for every arrangement: no Zperm
    EXPECT_EQ(row_text(row, OutputFormat::tsv, 4),
              "models/a b.pdb\tok\t2\t48\t-116.8506\t-2.3457\t0.1250\t1.5000\t0.2500\tNA\t-112.8506\t0.0000\t0\t0.932\tNA"
              "\t0.250\t\n");
}

// The 13 columns from chains to coverage are NA. Seconds is a plain number and prints 0.000 even
// here. The tab in the path must come out escaped, or every later column would shift by one.
TEST(Rows, TsvRowOfAFailedModelHasNaWhereNothingWasComputed) {
    Row row = failed("x\ty.pdb", "Error: chain name B not found in x.pdb");
    EXPECT_EQ(row_text(row, OutputFormat::tsv, 4),
              "x\\ty.pdb\terror\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\t0.000\tError: chain name B not found in "
              "x.pdb\n");
}

TEST(Rows, JsonRows) {
    // With 2 digits the Z_se of 0.125 prints as 0.12: the value is exact in binary, and the tie
    // goes to the even digit. The permutation mean is 7 + 4 = 11.00.
    Row ok = scored("a.pdb", 7, 1);
    EXPECT_EQ(row_text(ok, OutputFormat::jsonl, 2),
              "{\"model\":\"a.pdb\",\"status\":\"ok\",\"chains\":2,\"residues\":48,\"E\":7.00,\"Z\":1.00,"
              "\"Z_se\":0.12,\"decoy_mean\":1.50,\"decoy_sd\":0.25,\"Zperm\":-2.00,\"perm_mean\":11.00,\"perm_sd\":2.00,"
              "\"absent_keys\":0,\"seq_agreement\":0.932,\"coverage\":null,\"seconds\":0.000,\"message\":null}\n");
    // Each field is printed or left null by its own presence, not by the status, so a failed row
    // that has an E still shows it.
    Row bad = failed("b.pdb", "Error: \"x\"");
    bad.E = -0.00001;  // E known, Z not: a negative E that rounds to zero keeps its sign, as in KORVAL
    EXPECT_EQ(row_text(bad, OutputFormat::jsonl, 3),
              "{\"model\":\"b.pdb\",\"status\":\"error\",\"chains\":null,\"residues\":null,\"E\":-0.000,\"Z\":null,"
              "\"Z_se\":null,\"decoy_mean\":null,\"decoy_sd\":null,\"Zperm\":null,\"perm_mean\":null,\"perm_sd\":null,"
              "\"absent_keys\":null,\"seq_agreement\":null,\"coverage\":null,\"seconds\":0.000,"
              "\"message\":\"Error: \\\"x\\\"\"}\n");
}

TEST(Rows, JsonHasNoTextForInfinity) {
    // The division gives infinity. JSON has no such number, so E must become null for the line to
    // parse, while the TSV column carries the text inf.
    Row row = scored("a.pdb", 1.0 / 0.0);
    EXPECT_NE(row_text(row, OutputFormat::jsonl, 2).find("\"E\":null"), std::string::npos);
    EXPECT_NE(row_text(row, OutputFormat::tsv, 2).find("\tinf\t"), std::string::npos);
}

// The options are held as text and so are repeated as given, without a round trip through a
// number. No output path is set, which provenance_json shows as null.
HeaderInfo header_info() {
    HeaderInfo header;
    header.xml = "ann.xml";
    header.digits = "4";
    header.number = "100";
    header.probability = "0.5";
    header.table_path = "t.intp";
    header.table_sha256 = "ab12";
    // The largest 64-bit value. The provenance writes the seed as a JSON string, since a reader
    // that keeps numbers as doubles could not hold all its digits.
    header.seed = 18446744073709551615ull;
    return header;
}

// The 17 names must stay in the order in which row_text writes its columns. A JSON line names its
// own fields, so that format gets an empty header.
TEST(Header, TsvHasOneLineOfColumnNamesJsonLinesNone) {
    EXPECT_EQ(column_header(OutputFormat::tsv),
              "model\tstatus\tchains\tresidues\tE\tZ\tZ_se\tdecoy_mean\tdecoy_sd\tZperm\tperm_mean\tperm_sd\tabsent_keys\t"
              "seq_agreement\tcoverage\tseconds\tmessage\n");
    EXPECT_EQ(column_header(OutputFormat::jsonl), "");
}

TEST(Provenance, StatesVersionOptionsTableAnnotationsSeedAndCount) {
    HeaderInfo header = header_info();
    header.zscore = true;
    header.sort = SortKey::Z;
    header.date = "2026-01-02T03:04:05Z";
    // The quotes inside the second argument check that arguments go through JSON escaping.
    header.arguments = {"-x", "ann \"1\".xml", "-z"};
    header.format = OutputFormat::jsonl;
    header.annotations = {{"a.xml", "cd34"}, {"b.xml", "ef56"}};
    header.models = 7;
    // The version macro is joined to its neighbours as adjacent literals, so it must expand to a
    // string literal. The options repeat the xml setting ann.xml, while the annotations list has
    // the files with their digests; the two are independent fields.
    EXPECT_EQ(provenance_json(header),
              "{\n"
              "  \"program\": \"korval-rank\",\n"
              "  \"version\": \"" KORVAL_TEST_VERSION "\",\n"
              "  \"date\": \"2026-01-02T03:04:05Z\",\n"
              "  \"arguments\": [\"-x\", \"ann \\\"1\\\".xml\", \"-z\"],\n"
              "  \"options\": {\"xml\": \"ann.xml\", \"digits\": \"4\", \"zscore\": true, \"number\": \"100\", "
              "\"probability\": \"0.5\", \"sort\": \"Z\", \"format\": \"jsonl\"},\n"
              "  \"output\": null,\n"
              "  \"table\": {\"path\": \"t.intp\", \"sha256\": \"ab12\"},\n"
              "  \"annotations\": [\n"
              "    {\"path\": \"a.xml\", \"sha256\": \"cd34\"},\n"
              "    {\"path\": \"b.xml\", \"sha256\": \"ef56\"}\n"
              "  ],\n"
              "  \"seed\": \"18446744073709551615\",\n"
              "  \"models\": 7,\n"
              "  \"model_list_sha256\": \"\"\n"
              "}\n");
    // The suffix is added to the whole name, extension included, so rows.tsv and rows.jsonl in one
    // folder would get different provenance files.
    EXPECT_EQ(provenance_path("out/rows.tsv"), "out/rows.tsv.meta.json");
}

// Reduces the rows to their names, so a ranking can be compared with a plain list.
std::vector<std::string> models(const std::vector<Row>& rows) {
    std::vector<std::string> names;
    for (const Row& row : rows) names.push_back(row.model);
    return names;
}

TEST(Ranking, ByELowestFirstFailedLastTiesInInputOrder) {
    // Rows a and c tie at E 3 and must stay in that order, as must the two failed rows, which
    // stand among the scored ones in the input.
    std::vector<Row> rows = {failed("f1", "x"), scored("a", 3), scored("b", -1), failed("f2", "y"),
                             scored("c", 3),    scored("d", -7)};
    sort_rows(rows, SortKey::E, 4);
    EXPECT_EQ(models(rows), (std::vector<std::string>{"d", "b", "a", "c", "f1", "f2"}));
}

TEST(Ranking, ByZ) {
    // Row a has the lowest E but the highest Z, so a sort that used E by mistake would put it
    // first instead of third.
    std::vector<Row> rows = {scored("a", -9, 0.5), scored("b", 5, -2.0), failed("f", "x"), scored("c", 0, -0.1)};
    sort_rows(rows, SortKey::Z, 4);
    EXPECT_EQ(models(rows), (std::vector<std::string>{"b", "c", "a", "f"}));
}

TEST(Ranking, ByZpermThoseWithoutOneAfterTheOthers) {
    // Zperm is (E - mean) / sd: for a (-9 + 10) / 0.5 = 2, for b (5 - 9) / 1 = -4, for d (1 - 2) /
    // 2 = -0.5. Row c has none and follows them. The failed row comes before c in the input yet
    // ends after it, so the status counts before input order.
    std::vector<Row> rows = {scored("a", -9), scored("b", 5), failed("f", "x"), scored("c", 0), scored("d", 1)};
    rows[0].perm = korval::PermutationMoments{-10, 0.5};  // Zperm 2
    rows[1].perm = korval::PermutationMoments{9, 1};      // -4
    rows[2].E = 0;                                        // failed, whatever its numbers
    rows[3].perm = korval::PermutationMoments{0, 0};      // none: E does not vary
    rows[4].perm = korval::PermutationMoments{2, 2};      // -0.5
    sort_rows(rows, SortKey::Zperm, 4);
    EXPECT_EQ(models(rows), (std::vector<std::string>{"b", "d", "a", "c", "f"}));
}

TEST(Ranking, ByThePrintedValue) {
    // -1.00004 and -1.00001 both print as -1.0000 with 4 digits: a tie, kept in input order.
    std::vector<Row> rows = {scored("a", -1.00001), scored("b", -1.00004), scored("c", -1.0001)};
    sort_rows(rows, SortKey::E, 4);
    EXPECT_EQ(models(rows), (std::vector<std::string>{"c", "a", "b"}));
    // With 5 digits the values -1.00001 and -1.00004 differ, so b now moves ahead of a. The digits
    // passed here must match those used for printing, or the table could look out of order.
    sort_rows(rows, SortKey::E, 5);
    EXPECT_EQ(models(rows), (std::vector<std::string>{"c", "b", "a"}));
}

TEST(Ranking, AsAPermutationOfRowsLeftInPlace) {
    // Two rows of one path and one E (told apart by their chains) keep their input order, as
    // the other ties and the failed rows do.
    std::vector<Row> rows = {failed("f1", "x"), scored("same", 3, 0.5), scored("b", -1, -2.0), failed("f2", "y"),
                             scored("same", 3, 0.5), scored("d", -7)};
    rows[4].chains = 5;
    // A copy to compare with at the end, since ranked_order must not move the rows it is given.
    const std::vector<Row> given = rows;
    // Entry k is the input index of the row ranked k: row 5 with E -7 comes first, then row 2 with
    // -1, then the tied rows 1 and 4.
    EXPECT_EQ(ranked_order(rows, SortKey::E, 4), (std::vector<std::size_t>{5, 2, 1, 4, 0, 3}));
    // Row 5 has an E but no Z, so it follows the rows that have one and still precedes the failed
    // rows 0 and 3.
    EXPECT_EQ(ranked_order(rows, SortKey::Z, 4), (std::vector<std::size_t>{2, 1, 4, 5, 0, 3}));
    // Without a key even the failed rows stay where they were.
    EXPECT_EQ(ranked_order(rows, SortKey::none, 4), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
    // sort_rows puts the rows in the same order.
    for (const SortKey key : {SortKey::E, SortKey::Z, SortKey::Zperm, SortKey::none}) {
        const std::vector<std::size_t> order = ranked_order(rows, key, 4);
        std::vector<Row> sorted = rows;
        sort_rows(sorted, key, 4);
        // Stops here on a size mismatch, because the loop below indexes both vectors by k.
        ASSERT_EQ(sorted.size(), order.size());
        for (std::size_t k = 0; k < order.size(); ++k) {
            EXPECT_EQ(sorted[k].model, rows[order[k]].model) << k;
            EXPECT_EQ(sorted[k].chains, rows[order[k]].chains) << k;
        }
    }
    EXPECT_EQ(models(rows), models(given));
}

TEST(Ranking, NoneKeepsInputOrder) {
    // By E the second row would come first, so an unchanged order shows that no sorting took
    // place.
    std::vector<Row> rows = {scored("a", 3), scored("b", -1)};
    sort_rows(rows, SortKey::none, 4);
    EXPECT_EQ(models(rows), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
