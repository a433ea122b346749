// Reading one model file whatever its form: PDB text, mmCIF, either of them gzip-compressed.
// This is the one translation unit that compiles gemmi's PDB writer.
// std::snprintf formats the coordinates (exact decimal rounding); Debian ships gemmi without
// its bundled stb_sprintf.
#define USE_STD_SNPRINTF
#define GEMMI_WRITE_IMPLEMENTATION
// gemmi writes each PDB line into a buffer wider than the line; GCC cannot see that and warns.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
#include <gemmi/cif.hpp>
#include <gemmi/mmcif.hpp>
#include <gemmi/to_pdb.hpp>
#pragma GCC diagnostic pop
#undef GEMMI_WRITE_IMPLEMENTATION

#include "rank/model_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <exception>
#include <sstream>

#include "error.hpp"
#include "file_io.hpp"
#include "text.hpp"

namespace korval::rank {

bool is_gzip(std::string_view bytes) {
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
           static_cast<unsigned char>(bytes[1]) == 0x8b;
}

namespace {

std::string too_large(const std::string& path, std::size_t limit) {
    return "Error: " + path + " holds more than " + std::to_string(limit >> 20) +
           " MiB of model text, more than korval-rank reads\n";
}

}  // namespace

std::string gunzip(std::string_view bytes, const std::string& path, std::size_t limit) {
    z_stream stream{};
    // 16 + MAX_WBITS: a gzip wrapper is expected.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) fail("Error: cannot decompress " + path + "\n");
    std::string out;
    out.reserve(std::min(bytes.size() * 4, limit));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    std::size_t remaining = bytes.size();
    char buffer[1 << 16];
    int status = Z_OK;
    for (;;) {
        if (stream.avail_in == 0 && remaining > 0) {
            const std::size_t take = std::min<std::size_t>(remaining, UINT_MAX);
            stream.avail_in = static_cast<uInt>(take);
            remaining -= take;
        }
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t got = sizeof buffer - stream.avail_out;
        if (got > limit - out.size()) {
            inflateEnd(&stream);
            fail(too_large(path, limit));
        }
        out.append(buffer, got);
        if (status == Z_STREAM_END) {
            // Another member may follow (as `cat a.gz b.gz` makes); trailing zeros are padding.
            const std::string_view rest(reinterpret_cast<const char*>(stream.next_in), stream.avail_in + remaining);
            if (!is_gzip(rest)) break;
            inflateReset(&stream);
            continue;
        }
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && remaining == 0) break;  // cut short
        if (status != Z_OK) break;
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        fail("Error: " + path + " is not a complete gzip file (" +
             (status == Z_DATA_ERROR ? std::string("corrupt data") : std::string("unexpected end")) + ")\n");
    return out;
}

bool looks_like_cif(std::string_view text) {
    std::size_t i = 0;
    for (;;) {
        while (i < text.size() && is_space(text[i])) ++i;
        if (i < text.size() && text[i] == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        }
        break;
    }
    const std::string_view head = text.substr(i, 5);
    if (head.size() < 5) return false;
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(head[0]) == 'd' && lower(head[1]) == 'a' && lower(head[2]) == 't' && lower(head[3]) == 'a' &&
           head[4] == '_';
}

namespace {

// The document of an mmCIF text; throws FatalError naming `path` when gemmi cannot read it.
gemmi::cif::Document read_mmcif(std::string_view text, const std::string& path) {
    try {
        return gemmi::cif::read_memory(text.data(), text.size(), path.c_str());
    } catch (const std::exception& e) {
        fail_unreadable_mmcif(path, e);
    }
}

// mmcif_to_pdb_lines from the document read.
StructureParse::Lines pdb_lines_of(const gemmi::cif::Document& doc, const std::string& path) {
    std::string pdb;
    try {
        gemmi::Structure st = gemmi::make_structure(doc);
        if (st.models.empty()) fail("Error: " + path + " has no atom_site coordinates\n");

        // The model to read: the representative conformer that the file names, else model 1,
        // else the first one.
        std::string wanted = "1";
        if (const std::string* representative = doc.blocks.at(0).find_value("_pdbx_nmr_representative.conformer_id");
            representative != nullptr && !gemmi::cif::is_null(*representative))
            wanted = gemmi::cif::as_string(*representative);
        std::size_t chosen = 0;
        bool found = false;
        for (const std::string& name : {wanted, std::string("1")}) {
            for (std::size_t m = 0; m < st.models.size() && !found; ++m)
                if (st.models[m].name == name) {
                    chosen = m;
                    found = true;
                }
            if (found) break;
        }
        gemmi::Model model = std::move(st.models[chosen]);
        // The structure readers take a residue number from the four columns of a PDB line.
        for (const gemmi::Chain& chain : model.chains)
            for (const gemmi::Residue& residue : chain.residues)
                if (residue.seqid.num.value > 9999 || residue.seqid.num.value < -999)
                    fail("Error: " + path + " numbers residue " + std::to_string(residue.seqid.num.value) +
                         " of chain " + chain.name +
                         ", outside -999 to 9999: such numbers do not fit a PDB line, and the model is not read\n");
        st.models.clear();
        st.models.push_back(std::move(model));

        std::ostringstream os;
        gemmi::write_minimal_pdb(st, os);
        pdb = std::move(os).str();
    } catch (const FatalError&) {
        throw;
    } catch (const std::exception& e) {
        fail_unreadable_mmcif(path, e);
    }
    return StructureParse::split_lines(pdb);
}

}  // namespace

StructureParse::Lines mmcif_to_pdb_lines(std::string_view text, const std::string& path) {
    return pdb_lines_of(read_mmcif(text, path), path);
}

void fail_unreadable_mmcif(const std::string& path, const std::exception& error) {
    // gemmi's messages may run over several lines; the first one says what went wrong.
    std::string what = error.what();
    what = what.substr(0, what.find('\n'));
    fail("Error: " + path + " is not a readable mmCIF file: " + what + "\n");
}

std::string read_model_bytes(const std::string& path, std::size_t limit, const std::atomic<bool>* cancel) {
    const auto cannot_read = [&path](int error) { fail_reading(path, error, Layout::one_line); };
    if (path.find('\0') != std::string::npos)
        fail("Error: the model path holds a NUL byte, which no file name can hold\n");
    // Opened without waiting: a FIFO that has no writer yet would otherwise hold the thread
    // in open() beyond the reach of Ctrl-C. Its reads below wait for the writer instead.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) cannot_read(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    std::string bytes;
    bool regular = false;
    if (::fstat(fd, &info) == 0) {
        if (S_ISDIR(info.st_mode)) cannot_read(EISDIR);
        regular = S_ISREG(info.st_mode);
        if (regular && info.st_size > 0) {
            if (static_cast<std::uintmax_t>(info.st_size) > limit) fail(too_large(path, limit));
            bytes.reserve(static_cast<std::size_t>(info.st_size));
        }
    }
    // Read in pieces up to the limit and one byte beyond it: a device or a pipe has no size
    // to check beforehand. A pipe or a device is read once it is ready (a FIFO's end comes
    // only after a writer has come and gone), a tenth of a second at a time.
    char buffer[1 << 16];
    for (;;) {
        if (!regular) {
            if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) throw Interrupted{};
            pollfd wait{fd, POLLIN, 0};
            const int ready = ::poll(&wait, 1, 100);
            if (ready < 0 && errno != EINTR && errno != EAGAIN) cannot_read(errno);
            if (ready <= 0) continue;
        }
        const std::size_t want = std::min(sizeof buffer, limit - bytes.size() + 1);
        const ssize_t got = ::read(fd, buffer, want);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) cannot_read(errno);
        if (got == 0) break;
        if (static_cast<std::size_t>(got) > limit - bytes.size()) fail(too_large(path, limit));
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

ModelText read_model(const std::string& path, bool keep_bytes, std::size_t limit, const std::atomic<bool>* cancel,
                     bool keep_document) {
    std::string bytes = read_model_bytes(path, limit, cancel);
    ModelText model;
    if (is_gzip(bytes)) {
        bytes = gunzip(bytes, path, limit);
        model.gzipped = true;
    }
    if (looks_like_cif(bytes)) {
        model.format = ModelFormat::mmcif;
        auto document = std::make_shared<gemmi::cif::Document>(read_mmcif(bytes, path));
        model.lines = pdb_lines_of(*document, path);
        if (keep_document) model.document = std::move(document);
    } else {
        model.lines = StructureParse::split_lines(bytes);
    }
    if (keep_bytes) model.bytes = std::move(bytes);
    return model;
}

}  // namespace korval::rank
