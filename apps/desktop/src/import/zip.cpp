#include "import/zip.hpp"

#include <string>

#include "zorv/core/le.hpp"

namespace zorv_app::import::zip {

namespace {

using zorv_core::le::read_u16;
using zorv_core::le::read_u32;

constexpr std::uint32_t END_SIGNATURE = 0x06054B50;
constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014B50;
constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034B50;
constexpr std::size_t END_SIZE = 22;
constexpr std::size_t CENTRAL_SIZE = 46;
constexpr std::size_t LOCAL_SIZE = 30;
constexpr std::size_t MAX_COMMENT = 65'535;

// True when the name, read as UTF-8 with bad sequences replaced, ends with `suffix`. The suffix is
// ASCII and a replacement never swallows an ASCII byte, so comparing the raw bytes gives the same
// answer without decoding.
bool name_ends_with(std::span<const std::uint8_t> name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    const auto tail = name.subspan(name.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (tail[i] != static_cast<std::uint8_t>(suffix[i])) return false;
    }
    return true;
}

struct Central {
    std::uint32_t compressed_size = 0;
    std::uint32_t local_offset = 0;
    std::uint16_t method = 0;
};

} // namespace

std::expected<zorv_crypto::SecretBytes, ZipError> read_member(std::span<const std::uint8_t> file,
                                                               std::string_view suffix, const ParseControl* control) {
    const std::size_t n = file.size();
    if (n < END_SIZE) return std::unexpected(ZipError::NoEndRecord);
    std::size_t end = 0;
    bool found = false;
    const std::size_t lowest = n >= END_SIZE + MAX_COMMENT ? n - END_SIZE - MAX_COMMENT : 0;
    for (std::size_t p = n - END_SIZE + 1; p-- > lowest;) {
        if (read_u32(file, p) == END_SIGNATURE && read_u16(file, p + 20) == n - p - END_SIZE) {
            end = p;
            found = true;
            break;
        }
    }
    if (!found) return std::unexpected(ZipError::NoEndRecord);

    const std::size_t entries = read_u16(file, end + 10);
    const std::size_t dir_size = read_u32(file, end + 12);
    const std::size_t dir_offset = read_u32(file, end + 16);
    if (dir_offset + dir_size > n) return std::unexpected(ZipError::OutOfBounds);
    if (entries == 0) return std::unexpected(ZipError::NoMember);

    // Every declared header must be sound, even after the wanted one has been seen.
    std::size_t at = dir_offset;
    bool chosen_found = false;
    Central chosen;
    for (std::size_t i = 0; i < entries; ++i) {
        if (at > n || n - at < CENTRAL_SIZE) return std::unexpected(ZipError::OutOfBounds);
        if (read_u32(file, at) != CENTRAL_SIGNATURE) return std::unexpected(ZipError::BadSignature);
        const std::size_t name_len = read_u16(file, at + 28);
        const std::size_t extra_len = read_u16(file, at + 30);
        const std::size_t comment_len = read_u16(file, at + 32);
        if (n - at - CENTRAL_SIZE < name_len) return std::unexpected(ZipError::OutOfBounds);
        if (!chosen_found && name_ends_with(file.subspan(at + CENTRAL_SIZE, name_len), suffix)) {
            chosen_found = true;
            chosen = Central{read_u32(file, at + 20), read_u32(file, at + 42), read_u16(file, at + 10)};
        }
        at += CENTRAL_SIZE + name_len + extra_len + comment_len;
    }
    if (!chosen_found) return std::unexpected(ZipError::NoMember);

    const std::size_t local = chosen.local_offset;
    if (local > n || n - local < LOCAL_SIZE) return std::unexpected(ZipError::OutOfBounds);
    if (read_u32(file, local) != LOCAL_SIGNATURE) return std::unexpected(ZipError::BadSignature);
    if (read_u16(file, local + 6) & 1u) return std::unexpected(ZipError::Encrypted);
    const std::size_t start = local + LOCAL_SIZE + read_u16(file, local + 26) + read_u16(file, local + 28);
    if (start > n || n - start < chosen.compressed_size) return std::unexpected(ZipError::OutOfBounds);
    const auto data = file.subspan(start, chosen.compressed_size);
    if (chosen.method == 0) return zorv_crypto::SecretBytes(data.begin(), data.end());
    if (chosen.method != 8) return std::unexpected(ZipError::BadMethod);
    auto out = inflate::inflate(data, control);
    if (!out) return std::unexpected(out.error() == inflate::InflateError::Stopped ? ZipError::Stopped : ZipError::Inflate);
    return std::move(*out);
}

} // namespace zorv_app::import::zip
