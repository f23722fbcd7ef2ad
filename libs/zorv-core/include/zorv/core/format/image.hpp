#pragma once
// A whole vault file image: header, slots 0..3, regions 0..3, exactly 544 + 4R bytes. ImageWriter
// builds one in place (regions are sealed straight into it, so a 64 MiB image is never copied);
// split_image checks a file read from disk and hands out views of its parts.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "zorv/core/format/format_error.hpp"
#include "zorv/core/format/generation.hpp"
#include "zorv/core/format/header.hpp"
#include "zorv/core/format/layout.hpp"

namespace zorv_core::format {

class ImageWriter {
public:
    // An image of the size `header` calls for, holding the header and zeros elsewhere. The header must
    // pass parse_header (its error otherwise). Every slot and region is for the caller to fill.
    [[nodiscard]] static std::expected<ImageWriter, FormatError> create(HeaderView header);

    [[nodiscard]] std::uint64_t bucket() const noexcept { return bucket_; }
    [[nodiscard]] HeaderView header() const noexcept { return HeaderView(bytes_.data(), HEADER_BYTES); }
    // Positions above 3 stop the process: they cannot come from the format's own arithmetic.
    [[nodiscard]] std::span<std::uint8_t, SLOT_BYTES> slot(std::size_t i) noexcept;
    [[nodiscard]] std::span<std::uint8_t, SLOT_AREA_BYTES> slot_area() noexcept;
    [[nodiscard]] std::span<std::uint8_t> region(std::size_t i) noexcept;

    [[nodiscard]] std::vector<std::uint8_t> finish() && noexcept { return std::move(bytes_); }

private:
    ImageWriter(std::uint64_t bucket, std::vector<std::uint8_t> bytes)
        : bucket_(bucket), bytes_(std::move(bytes)) {}
    std::uint64_t bucket_;
    std::vector<std::uint8_t> bytes_;
};

// Views into a checked file; valid as long as the file bytes are.
class ImageView {
public:
    [[nodiscard]] const Header& header() const noexcept { return header_; }
    [[nodiscard]] HeaderView header_bytes() const noexcept { return HeaderView(bytes_.data(), HEADER_BYTES); }
    [[nodiscard]] std::span<const std::uint8_t, SLOT_BYTES> slot(std::size_t i) const noexcept;
    [[nodiscard]] std::span<const std::uint8_t, SLOT_AREA_BYTES> slot_area() const noexcept;
    [[nodiscard]] std::span<const std::uint8_t> region(std::size_t i) const noexcept;
    // Region 0's generation: the file's current generation when generation_check holds.
    [[nodiscard]] Generation generation() const noexcept {
        return region_generation(bytes_, header_.bucket, 0);
    }
    [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }

private:
    friend std::expected<ImageView, FormatError> split_image(std::span<const std::uint8_t> file) noexcept;
    ImageView(std::span<const std::uint8_t> bytes, const Header& header) : bytes_(bytes), header_(header) {}
    std::span<const std::uint8_t> bytes_;
    Header header_;
};

// Checks the header (parse_header's errors; BadLength when the file cannot hold one) and that the file
// is exactly 544 + 4R bytes long (BadLength). Nothing sealed is opened: generations, slots and regions
// are checked by whoever holds the keys.
[[nodiscard]] std::expected<ImageView, FormatError> split_image(std::span<const std::uint8_t> file) noexcept;

} // namespace zorv_core::format
