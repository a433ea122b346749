// Writes the hostile-input fixtures of tests/e2e/hostile.cases into one folder: files too
// large to keep in the repository (a 50 MB line, 50,001 REMARK lines, 10,000 chains, an
// annotation of a million comments and the like, elements nested a million deep),
// files with bytes that are awkward in a text file (NUL, lone CR, binary junk), folders
// where files are expected, and the expected output of the 10,000-digit case.
//
//   make_hostile FOLDER
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string folder;

void write(const std::string& name, const std::string& contents) {
    std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) {
        std::fprintf(stderr, "make_hostile: cannot write %s/%s\n", folder.c_str(), name.c_str());
        std::exit(1);
    }
}

void make_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            std::fprintf(stderr, "make_hostile: cannot make the folder %s\n", path.c_str());
            std::exit(1);
        }
    }
}

// A C-alpha ATOM line in the fixed PDB columns.
std::string ca(int serial, const char* name, const char* chain, const char* number, const char* x, const char* y,
               const char* z) {
    char line[128];
    std::snprintf(line, sizeof line, "ATOM  %5d  CA  %3s %1s%4s    %8s%8s%8s  1.00  0.00           C\n", serial,
                  name, chain, number, x, y, z);
    return line;
}

// The two residues of tests/data/hostile/base.pdb: an A and a C 5 A apart.
const std::string base_atoms = ca(1, "ALA", "A", "1", "0.000", "0.000", "0.000") +
                               ca(2, "CYS", "A", "6", "3.000", "4.000", "0.000") + "END\n";

std::string remarks(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "REMARK 999 A LINE OF REMARKS THAT IS LONG ENOUGH TO BE READ BY COLUMNS        \n";
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_hostile FOLDER\n");
        return 2;
    }
    folder = argv[1];
    make_folder(folder);
    using namespace std::string_literals;

    // Empty files.
    write("empty.pdb", "");
    write("empty.xml", "");
    write("empty.intp", "");

    // Binary junk: pseudo-random bytes, NUL, CR and LF among them, with the letters that could
    // start a record, a tag or a table state ("ATOM", "HETATM", "MODEL", "<CHAIN", "I") taken out.
    std::string junk;
    unsigned state = 2024u;
    for (int i = 0; i < 4096; ++i) {
        state = state * 1103515245u + 12345u;
        char c = static_cast<char>((state >> 16) & 0xFF);
        if (std::string("ATOMHEDL<I").find(c) != std::string::npos) c = static_cast<char>(0xFF);
        junk += c;
    }
    write("junk.pdb", junk);
    write("junk.xml", junk);
    write("junk.intp", junk);

    // NUL bytes inside lines. Structure: trailing NULs in the z field and after column 54 (cut
    // off or unused), and a residue name "AL" + NUL (no one-letter code: an empty name).
    // (Not named nul.*: on Windows that name is the null device, whatever the extension.)
    write("nul_bytes.pdb", ca(1, "ALA", "A", "1", "0.000", "0.000", "0.000") +
                               "ATOM      2  CA  CYS A   6       3.000   4.000  0.000\0\0\0\0 junk \0\n"s +
                               "ATOM      3  CA  AL\0 A  11       0.000   4.000   0.000  1.00  0.00           C\n"s + "END\n");
    // A short line with a NUL in it among the coordinates: the error quotes it whole.
    write("nul_in_short_line.pdb", ca(1, "ALA", "A", "1", "0.000", "0.000", "0.000") +
                                       ca(2, "CYS", "A", "6", "3.000", "4.000", "0.000") + "E\0ND\n"s);
    // Annotation: a NUL after the chain id's closing quote (listed), after a region (read), and
    // inside a region's number (not read).
    write("nul_bytes.xml", "<pdbtm>\n"
                           "  <CHAIN CHAINID=\"A\"\0 NUM_TM=\"1\">\n"
                           "    <REGION seq_beg=\"1\" pdb_beg=\"1\" seq_end=\"1\" pdb_end=\"1\" type=\"H\"/>\0\n"
                           "    <REGION seq_beg=\"6\" pdb_beg=\"6\0\" seq_end=\"6\" pdb_end=\"6\" type=\"H\"/>\n"
                           "  </CHAIN>\n"
                           "</pdbtm>\n"s);
    // Table: a NUL ending the first sentinel's last field and one inside the A-C slope "2\0x",
    // whose numeric value is 2.
    write("nul_bytes.intp", "0.05 0.15 I I A A 0 0\0\n"
                            "4.95\t5.05\tI\tI\tA\tC\t2\0x\t-1\n"
                            "14.85 14.95 I I Y Y 0 0\n"s);

    // A single line of 50 MB: a C-alpha line whose z coordinate runs on for 50 MB of digits,
    // then the second residue.
    {
        std::string line = ca(1, "ALA", "A", "1", "0.000", "0.000", "0.000");
        line.resize(54);
        line.append(50u * 1000u * 1000u, '7');
        write("long_line.pdb", line + "\n" + ca(2, "CYS", "A", "6", "3.000", "4.000", "0.000") + "END\n");
        // 50 MB of fragments of CHAIN and REGION elements that never complete, without a line feed.
        std::string fragments;
        const std::string piece = "<CHAIN <REGION seq_beg=\"1\" pdb_beg=\"2\" ";
        while (fragments.size() < 50u * 1000u * 1000u) fragments += piece;
        write("long_junk.xml", fragments);
    }

    // Lines ended by a carriage return alone: each file is one single line.
    auto cr = [](std::string line) {
        line.back() = '\r';
        return line;
    };
    write("cr_only.pdb", cr(ca(1, "ALA", "A", "1", "0.000", "0.000", "0.000")) +
                             cr(ca(2, "CYS", "A", "6", "3.000", "4.000", "0.000")) + "END\r");
    write("cr_only.xml", "<pdbtm>\r  <CHAIN CHAINID=\"A\">\r"
                         "    <REGION seq_beg=\"1\" pdb_beg=\"1\" seq_end=\"1\" pdb_end=\"1\" type=\"H\"/>\r"
                         "    <REGION seq_beg=\"6\" pdb_beg=\"6\" seq_end=\"6\" pdb_end=\"6\" type=\"H\"/>\r"
                         "  </CHAIN>\r</pdbtm>\r");
    write("cr_only.intp", "0.05 0.15 I I A A 0 0\r4.95 5.05 I I A C 2 -1\r14.85 14.95 I I Y Y 0 0\r");

    // 50,001 lines of REMARK alone; and the first atom line at index 50001 or 50000.
    write("remarks_50001.pdb", remarks(50001));
    write("atom_at_50001.pdb", remarks(50001) + base_atoms);
    write("atom_at_50000.pdb", remarks(50000) + base_atoms);

    // 10,000 distinct chains: A, which the structure file has, then c0001 to c9999.
    {
        std::string xml = "<pdbtm>\n";
        for (int i = 0; i < 10000; ++i) {
            char id[16];
            std::snprintf(id, sizeof id, i == 0 ? "A" : "c%04d", i);
            xml += "  <CHAIN CHAINID=\""s + id + "\" NUM_TM=\"1\">\n"
                   "    <REGION seq_beg=\"1\" pdb_beg=\"1\" seq_end=\"6\" pdb_end=\"6\" type=\"H\"/>\n"
                   "  </CHAIN>\n";
        }
        write("chains_10000.xml", xml + "</pdbtm>\n");
    }

    // Long and deeply nested annotations in the camelCase layout (read as XML): the membrane
    // of base.xml, residues 1 to 6 of chain A, after 50,000 comments; after a million nodes
    // that are no elements (comments, processing instructions, CDATA sections, declarations);
    // inside elements nested to the deepest depth read, and one deeper.
    {
        const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<pdbtm transmembrane=\"yes\">\n"
                                 "  <rawData/>\n";
        const std::string chains = "  <chains>\n    <chain authId=\"A\" labelId=\"A\" type=\"alpha\">\n"
                                   "      <regions><region startAuthId=\"1\" endAuthId=\"6\" type=\"H\"/></regions>\n"
                                   "    </chain>\n  </chains>\n";
        std::string comments;
        for (int i = 0; i < 50000; ++i) comments += "<!---->";
        write("comments_50000.xml", head + comments + "\n" + chains + "</pdbtm>\n");
        std::string nodes;
        for (int i = 0; i < 250000; ++i) nodes += "<!----><?x?><![CDATA[]]><!x>";
        write("nodes_1000000.xml", head + nodes + "\n" + chains + "</pdbtm>\n");
        // The root, 996 elements, chains, chain and regions: 1,000 deep, read. One more is
        // refused.
        const auto nested = [&](int depth) {
            std::string open, close;
            for (int i = 0; i < depth; ++i) {
                open += "<a>";
                close += "</a>";
            }
            return head + open + "\n" + chains + close + "\n</pdbtm>\n";
        };
        write("nested_1000.xml", nested(996));
        write("nested_1001.xml", nested(997));
        write("nested_1000000.xml", nested(1000000));
        // The CHAIN/REGION layout (read by lines) after 50,000 comments.
        write("comments_50000_v3.xml", "<pdbtm TMP=\"yes\">\n" + comments +
                                           "\n  <CHAIN CHAINID=\"A\">\n    <REGION seq_beg=\"1\" pdb_beg=\"1\" "
                                           "seq_end=\"6\" pdb_end=\"6\" type=\"H\"/>\n  </CHAIN>\n</pdbtm>\n");
    }

    // 100,000 CHAIN elements left open, then chain A's 1,000 regions: each block runs to the
    // end of the file, and together they would give 100 million regions.
    {
        std::string xml = "<pdbtm TMP=\"yes\">\n";
        for (int i = 0; i < 100000; ++i) xml += "  <CHAIN CHAINID=\"c" + std::to_string(i) + "\">\n";
        xml += "  <CHAIN CHAINID=\"A\">\n";
        for (int i = 0; i < 1000; ++i)
            xml += "    <REGION seq_beg=\"1\" pdb_beg=\"1\" seq_end=\"6\" pdb_end=\"6\" type=\"H\"/>\n";
        write("unclosed_chains_100000.xml", xml + "  </CHAIN>\n</pdbtm>\n");
    }

    // Folders where files are expected.
    make_folder(folder + "/folder.pdb");
    make_folder(folder + "/folder.xml");
    make_folder(folder + "/folder.intp");

    // The report of base.pdb printed with -d 10000: E = 9 with ten thousand zeros.
    write("expected_digits_10000.txt",
          "\nFile: hostile/base.pdb\n\nChain: A ... OK\n\n2 residues in the lipid bilayer\n\nE = 9." +
              std::string(10000, '0') + "\n\n");
    return 0;
}
