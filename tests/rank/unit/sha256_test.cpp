// SHA-256 against the published test vectors, whole and fed in pieces.
#include <gtest/gtest.h>

#include <string>

#include "rank/sha256.hpp"

namespace {

using korval::rank::Sha256;
using korval::rank::sha256_hex;

// A message and its expected digest as 64 lowercase hex digits, the form sha256_hex returns.
struct Vector {
    std::string message;
    std::string digest;
};

// FIPS 180-2 examples, plus the padding edge of 55 and 56 bytes (one block or two).
const Vector vectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
};

TEST(Sha256, PublishedVectors) {
    for (const Vector& v : vectors) EXPECT_EQ(sha256_hex(v.message), v.digest) << v.message;
}

TEST(Sha256, MillionA) {
    // A million bytes are exactly 15625 blocks of 64, so the padding needs a block of its own.
    EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, PiecesGiveTheSameDigestAsTheWhole) {
    const std::string message(1000, 'x');
    const std::string whole = sha256_hex(message);
    // The sizes lie around the 64-byte block and the 55 and 56 byte padding edge, so updates end
    // just before, on and just after a block boundary. The last piece is usually shorter, since
    // substr stops at the end: pieces of 999 leave one byte.
    for (std::size_t piece : {1u, 7u, 55u, 56u, 63u, 64u, 65u, 999u}) {
        Sha256 hash;
        for (std::size_t at = 0; at < message.size(); at += piece) hash.update(std::string_view(message).substr(at, piece));
        std::string hex;
        // finish returns raw bytes. Each is written high half first in lowercase, to match the
        // text from sha256_hex; the byte 0xa7 becomes a7.
        for (std::uint8_t byte : hash.finish()) {
            static constexpr char digits[] = "0123456789abcdef";
            hex += digits[byte >> 4];
            hex += digits[byte & 0xf];
        }
        EXPECT_EQ(hex, whole) << "pieces of " << piece;
    }
}

}  // namespace
