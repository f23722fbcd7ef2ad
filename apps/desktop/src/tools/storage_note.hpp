#pragma once
// What an in-place overwrite cannot promise on the storage a file lives on, as one or two sentences
// for the shredder's success answer. Copy-on-write and log-structured file systems write new data
// elsewhere; tmpfs pages may have been swapped out; solid-state devices remap cells behind the file
// system's back; and even a disk that overwrites in place may be backed up.

#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>

namespace zorv_app::shred {

// What the note depends on: the file system's magic number (statfs f_type), whether the block device
// under it is rotational (none when it cannot be told), and the file's link count.
struct StorageFacts {
    std::int64_t fs_type = 0;
    std::optional<bool> rotational;
    std::uint64_t links = 1;
};

// The note for those facts.
[[nodiscard]] std::string storage_note(const StorageFacts& facts);

// Whether the block device `dev` (a file's st_dev) is rotational, from the kernel's queue/rotational
// of the device or, for a partition, of the disk that holds it; none for a device without one
// (network, virtual and memory file systems).
[[nodiscard]] std::optional<bool> rotational_of(dev_t dev);

} // namespace zorv_app::shred
