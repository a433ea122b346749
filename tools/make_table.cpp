// Writes a synthetic pseudo-energy table: every distance class 0.05_0.15 to 14.85_14.95
// times the 210 letter pairs in states I_I, with deterministic slopes and intercepts.
// It is for trying and testing the tool; it is not a trained potential.
//
//   make_table [--omit KEY]... [--line TEXT]... [--low-class] [--empty-name] > table.intp
//
//   --omit KEY     leave out the line of this key (e.g. 14.85_14.95_I_I_Y_Y)
//   --line TEXT    append TEXT as one more line
//   --low-class    also write the class -0.05_0.05
//   --empty-name   also write the pairs with an empty residue name (e.g. _I_I_A_)
#include <cstdio>
#include <set>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::set<std::string> omitted;
    std::vector<std::string> extra;
    bool low_class = false;
    bool empty_name = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--omit" && i + 1 < argc) {
            omitted.insert(argv[++i]);
        } else if (arg == "--line" && i + 1 < argc) {
            extra.push_back(argv[++i]);
        } else if (arg == "--low-class") {
            low_class = true;
        } else if (arg == "--empty-name") {
            empty_name = true;
        } else {
            std::fprintf(stderr, "usage: make_table [--omit KEY]... [--line TEXT]... [--low-class] [--empty-name]\n");
            return 2;
        }
    }
    static const char* letters[] = {"A", "C", "D", "E", "F", "G", "H", "I", "K", "L", "M",
                                    "N", "P", "Q", "R", "S", "T", "V", "W", "Y", ""};
    const int names = empty_name ? 21 : 20;
    unsigned state = 12345u;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 16) % 2001u) - 1000;  // -1000 .. 1000
    };
    for (int k = low_class ? -1 : 0; k < 149; ++k) {
        char bounds[32];
        std::snprintf(bounds, sizeof bounds, "%.2f_%.2f", 0.05 + 0.1 * k, 0.15 + 0.1 * k);
        for (int a = 0; a < names; ++a)
            for (int b = a; b < names; ++b) {
                const int m = next();
                const int p = next();
                const std::string key = std::string(bounds) + "_I_I_" + letters[a] + "_" + letters[b];
                if (omitted.count(key) != 0) continue;
                if (b == 20) {
                    // An empty name leaves its column empty: the line stops before it, and the
                    // entry has no slope or intercept.
                    std::printf("%.2f\t%.2f\tI\tI%s%s\n", 0.05 + 0.1 * k, 0.15 + 0.1 * k, a == 20 ? "" : "\t",
                                letters[a]);
                    continue;
                }
                std::printf("%.2f\t%.2f\tI\tI\t%s\t%s\t%.3f\t%.3f\n", 0.05 + 0.1 * k, 0.15 + 0.1 * k, letters[a],
                            letters[b], m / 1000.0, p / 100.0);
            }
    }
    for (const std::string& line : extra) std::printf("%s\n", line.c_str());
    return 0;
}
