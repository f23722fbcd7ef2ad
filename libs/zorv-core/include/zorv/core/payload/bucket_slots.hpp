#pragma once
// The vault's four key slots as they read under the header of one bucket. Every slot binds the whole
// header, bucket R included, so a save that moves the vault into a larger bucket must write slots
// sealed for the new header, and it holds none of the keys the credentials derive. They are sealed
// ahead of time instead, whenever the credentials are at hand (creation, a credential change), and
// kept in the outer payload of the main region, where only a full session reads them.

#include <cstdint>
#include <vector>

namespace zorv_core::payload {

struct BucketSlots {
    std::uint64_t bucket = 0;        // the R of the header they were sealed under
    std::vector<std::uint8_t> slots; // the four slots (448 bytes) as they stand in a file of that bucket

    friend bool operator==(const BucketSlots&, const BucketSlots&) = default;
};

} // namespace zorv_core::payload
