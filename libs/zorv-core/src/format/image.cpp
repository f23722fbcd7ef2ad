#include "zorv/core/format/image.hpp"

#include <algorithm>

#include "zorv/core/fatal.hpp"

namespace zorv_core::format {

namespace {
void check_slot(std::size_t i) noexcept {
    if (i >= SLOT_COUNT) zorv_core::fatal("slot index out of range");
}
void check_region(std::size_t i) noexcept {
    if (i >= REGION_COUNT) zorv_core::fatal("region index out of range");
}
} // namespace

std::expected<ImageWriter, FormatError> ImageWriter::create(HeaderView header) {
    const auto parsed = parse_header(header);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file_size(parsed->bucket)), 0);
    std::copy(header.begin(), header.end(), bytes.begin());
    return ImageWriter(parsed->bucket, std::move(bytes));
}

std::span<std::uint8_t, SLOT_BYTES> ImageWriter::slot(std::size_t i) noexcept {
    check_slot(i);
    return std::span<std::uint8_t, SLOT_BYTES>(bytes_.data() + slot_offset(i), SLOT_BYTES);
}

std::span<std::uint8_t, SLOT_AREA_BYTES> ImageWriter::slot_area() noexcept {
    return std::span<std::uint8_t, SLOT_AREA_BYTES>(bytes_.data() + SLOTS_OFFSET, SLOT_AREA_BYTES);
}

std::span<std::uint8_t> ImageWriter::region(std::size_t i) noexcept {
    check_region(i);
    return std::span<std::uint8_t>(bytes_).subspan(static_cast<std::size_t>(region_offset(bucket_, i)),
                                                   static_cast<std::size_t>(bucket_));
}

std::span<const std::uint8_t, SLOT_BYTES> ImageView::slot(std::size_t i) const noexcept {
    check_slot(i);
    return std::span<const std::uint8_t, SLOT_BYTES>(bytes_.data() + slot_offset(i), SLOT_BYTES);
}

std::span<const std::uint8_t, SLOT_AREA_BYTES> ImageView::slot_area() const noexcept {
    return std::span<const std::uint8_t, SLOT_AREA_BYTES>(bytes_.data() + SLOTS_OFFSET, SLOT_AREA_BYTES);
}

std::span<const std::uint8_t> ImageView::region(std::size_t i) const noexcept {
    check_region(i);
    return bytes_.subspan(static_cast<std::size_t>(region_offset(header_.bucket, i)),
                          static_cast<std::size_t>(header_.bucket));
}

std::expected<ImageView, FormatError> split_image(std::span<const std::uint8_t> file) noexcept {
    if (file.size() < HEADER_BYTES) {
        return std::unexpected(FormatError::BadLength);
    }
    const auto header = parse_header(file.first<HEADER_BYTES>());
    if (!header) {
        return std::unexpected(header.error());
    }
    if (file.size() != file_size(header->bucket)) {
        return std::unexpected(FormatError::BadLength);
    }
    return ImageView(file, *header);
}

} // namespace zorv_core::format
