// Hand-made inputs for korval-rank's unit tests: C-alpha lines placed by hand and an
// annotation that puts residues 1 to 12 of each named chain in the membrane.
#pragma once

#include <cstdio>
#include <string>

#include "rank/score_model.hpp"
#include "structure_parse.hpp"

namespace korval::rank::testing_support {

inline std::string ca_line(int serial, const char* residue, char chain, int number, double x, double y, double z) {
    char line[100];
    std::snprintf(line, sizeof line, "ATOM  %5d  CA  %3s %c%4d    %8.3f%8.3f%8.3f  1.00  0.00           C\n", serial,
                  residue, chain, number, x, y, z);
    return line;
}

inline Annotation annotation(const std::string& chains = "A") {
    StructureParse::Lines xml = {"<pdbtm>\n"};
    for (char chain : chains) {
        xml.push_back(std::string("<CHAIN CHAINID=\"") + chain + "\" NUM_TM=\"1\" TYPE=\"alpha\">\n");
        xml.push_back("  <REGION seq_beg=\"1\" pdb_beg=\"1\" seq_end=\"12\" pdb_end=\"12\" type=\"H\"/>\n");
        xml.push_back("</CHAIN>\n");
    }
    xml.push_back("</pdbtm>\n");
    return make_annotation("a.xml", xml);
}

}  // namespace korval::rank::testing_support
