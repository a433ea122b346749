// SHA-256 digests, for the table checksum in the header and the per-model random streams.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korval::rank {

/// An incremental SHA-256 (FIPS 180-4) over bytes.
class Sha256 {
public:
    Sha256();
    void update(std::string_view bytes);
    /// The 32-byte digest; the object is spent afterwards.
    std::array<std::uint8_t, 32> finish();

private:
    void block(const std::uint8_t* data);
    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;  // bytes hashed so far
};

/// The digest of `bytes`, as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace korval::rank
