#include "zorv/core/bucket_slots.hpp"

#include <algorithm>

namespace zorv_core::bucket_slots {

namespace {

const payload::BucketSlots* set_for(const std::vector<payload::BucketSlots>& sets, std::uint64_t bucket) {
    const auto it = std::find_if(sets.begin(), sets.end(), [bucket](const payload::BucketSlots& s) {
        return s.bucket == bucket && s.slots.size() == format::SLOT_AREA_BYTES;
    });
    return it == sets.end() ? nullptr : &*it;
}

std::span<std::uint8_t, format::SLOT_BYTES> slot_in(payload::BucketSlots& set, std::uint8_t index) {
    return std::span<std::uint8_t, format::SLOT_BYTES>(set.slots.data() + format::SLOT_BYTES * index,
                                                       format::SLOT_BYTES);
}

} // namespace

std::vector<payload::BucketSlots> seal_all(format::HeaderView header,
                                           const std::array<SlotSeal, format::SLOT_COUNT>& slots) {
    const auto own = format::parse_header(header);
    std::vector<payload::BucketSlots> sets;
    if (!own) return sets;
    for (const std::uint64_t r : format::BUCKETS) {
        if (r < own->bucket) continue;
        const auto under = format::with_bucket(header, r);
        payload::BucketSlots set{r, std::vector<std::uint8_t>(format::SLOT_AREA_BYTES)};
        for (std::uint8_t i = 0; i < format::SLOT_COUNT; ++i) {
            const SlotSeal& seal = slots[i];
            const format::SlotBytes bytes = seal.kek && seal.plaintext
                                                ? format::seal_slot(*seal.kek, under, i, *seal.plaintext)
                                                : format::filler_slot();
            std::copy(bytes.begin(), bytes.end(), slot_in(set, i).begin());
        }
        sets.push_back(std::move(set));
    }
    return sets;
}

std::optional<format::SlotBytes> reseal(std::vector<payload::BucketSlots>& sets, format::HeaderView header,
                                        std::uint8_t index, const zorv_crypto::keys::Kek& kek,
                                        const format::SlotPlaintext& plaintext) {
    const auto own = format::parse_header(header);
    if (!own || index >= format::SLOT_COUNT || !set_for(sets, own->bucket)) return std::nullopt;
    format::SlotBytes for_file{};
    for (auto& set : sets) {
        if (set.slots.size() != format::SLOT_AREA_BYTES || !format::is_bucket(set.bucket)) continue;
        const auto bytes = format::seal_slot(kek, format::with_bucket(header, set.bucket), index, plaintext);
        std::copy(bytes.begin(), bytes.end(), slot_in(set, index).begin());
        if (set.bucket == own->bucket) for_file = bytes;
    }
    return for_file;
}

std::optional<SlotArea> slots_for_move(const std::vector<payload::BucketSlots>& sets, std::uint64_t from,
                                       SlotArea current, std::uint64_t to) {
    const auto* own = set_for(sets, from);
    const auto* next = set_for(sets, to);
    if (!own || !next || !std::equal(current.begin(), current.end(), own->slots.begin())) return std::nullopt;
    return SlotArea(next->slots.data(), format::SLOT_AREA_BYTES);
}

} // namespace zorv_core::bucket_slots
