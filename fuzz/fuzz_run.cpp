// Fuzz target: a whole run in-process on fuzzed file contents with a fixed small table.
//
// Input: one byte of options, then the structure file's contents, the separator line
// "=====KORVAL=====\n", and the annotation's contents. The files are written to a temporary
// folder of this process and the run reads them by path like the program does. A fatal
// error is an expected outcome; anything else that escapes the run is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "fuzz_support.hpp"
#include "run.hpp"
#include "scorer.hpp"

namespace {

namespace fs = std::filesystem;

struct Folder {
    fs::path path;
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "korval-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) fuzz::broken("cannot make a temporary folder");
        path = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

void write(const fs::path& path, std::string_view contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) fuzz::broken("cannot write " + path.string());
}

// Every distance class for the pairs among A, G, L and W, the empty name with A, both
// sentinel keys, and a few lines that are not entries the scorer uses.
std::string small_table() {
    std::string table = "0.05 0.15 I I A A 0.5 -1\n14.85 14.95 I I Y Y 0 0\n";
    const char* letters[] = {"A", "G", "L", "W"};
    int n = 0;
    for (int c = 0; c < korval::class_count; ++c) {
        const std::string& bounds = korval::class_text(c);
        const std::string d1 = bounds.substr(0, bounds.find('_'));
        const std::string d2 = bounds.substr(bounds.find('_') + 1);
        for (int a = 0; a < 4; ++a)
            for (int b = a; b < 4; ++b, ++n)
                table += d1 + "\t" + d2 + "\tI\tI\t" + letters[a] + "\t" + letters[b] + "\t" +
                         std::to_string((n % 7) - 3) + "." + std::to_string(n % 10) + "\t" +
                         std::to_string((n % 5) - 2) + "e-1\n";
        table += d1 + " " + d2 + " I I A\n";  // the pair of A and an empty name: value " "
    }
    table += "\n0.05 0.15 i i A A 1 1\n";
    return table;
}

const Folder& folder() {
    static const Folder instance;
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    write(folder().path / "table.intp", small_table());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t options = data[0];
    const std::vector<std::string_view> files =
        fuzz::split_at(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), "=====KORVAL=====\n", 2);
    const fs::path pdb = folder().path / "model.pdb";
    const fs::path xml = folder().path / "annotation.xml";
    write(pdb, files[0]);
    write(xml, files[1]);

    std::vector<std::string> args{"-i", pdb.string(), "-x", xml.string(), "-e", (folder().path / "table.intp").string()};
    static const char* digits[] = {"4", "1", "12", "04"};
    static const char* probabilities[] = {"0.5", "0.1", "0.9", "0.3"};
    args.insert(args.end(), {"-d", digits[(options >> 2) & 3], "-p", probabilities[(options >> 4) & 3]});
    if (options & 1) args.insert(args.end(), {"-z", "-n", (options & 64) ? "5" : "3"});
    if (options & 2) args.push_back("-b");

    fuzz::NullStream out;
    fuzz::NullStream err;
    korval::RandomEngine engine(options);
    try {
        korval::run(args, out, err, engine);
    } catch (const korval::FatalError& error) {
        const std::string& message = error.message();
        fuzz::check(!message.empty() && message.back() == '\n', "fatal message without its line feed");
    }
    return 0;
}
