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

#include <zlib.h>

#include <climits>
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

std::string gunzip(std::string_view bytes, const std::string& path) {
    z_stream stream{};
    // 16 + MAX_WBITS: a gzip wrapper is expected.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) fail("Error: cannot decompress " + path + "\n");
    std::string out;
    out.reserve(bytes.size() * 4);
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
        out.append(buffer, sizeof buffer - stream.avail_out);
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

StructureParse::Lines mmcif_to_pdb_lines(std::string_view text, const std::string& path) {
    std::string pdb;
    try {
        const gemmi::cif::Document doc = gemmi::cif::read_memory(text.data(), text.size(), path.c_str());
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
        st.models.clear();
        st.models.push_back(std::move(model));

        std::ostringstream os;
        gemmi::write_minimal_pdb(st, os);
        pdb = std::move(os).str();
    } catch (const FatalError&) {
        throw;
    } catch (const std::exception& e) {
        // gemmi's messages may run over several lines; the first one says what went wrong.
        std::string what = e.what();
        what = what.substr(0, what.find('\n'));
        fail("Error: " + path + " is not a readable mmCIF file: " + what + "\n");
    }
    return StructureParse::split_lines(pdb);
}

ModelText read_model(const std::string& path, bool keep_bytes) {
    std::string bytes;
    if (const int error = read_whole_file(path, bytes); error != 0)
        fail("Error while reading " + path + ": " + system_error_text(error) + "\n");
    ModelText model;
    if (is_gzip(bytes)) {
        bytes = gunzip(bytes, path);
        model.gzipped = true;
    }
    if (looks_like_cif(bytes)) {
        model.format = ModelFormat::mmcif;
        model.lines = mmcif_to_pdb_lines(bytes, path);
    } else {
        model.lines = StructureParse::split_lines(bytes);
    }
    if (keep_bytes) model.bytes = std::move(bytes);
    return model;
}

}  // namespace korval::rank
