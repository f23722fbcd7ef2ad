#include "tools/storage_note.hpp"

#include <sys/sysmacros.h>

#include <array>
#include <fstream>

namespace zorv_app::shred {

namespace {

// File systems that never write over a block in place.
constexpr std::array<std::int64_t, 6> COPY_ON_WRITE = {
    0x9123683E, // btrfs
    0x2FC12FC1, // ZFS
    0xCA451A4E, // bcachefs
    0xF2F52010, // F2FS
    0x3434,     // NILFS
    0x794C7630, // overlayfs: the upper layer gets a copy, the lower layer keeps the original
};
constexpr std::int64_t TMPFS = 0x01021994;

std::optional<bool> read_flag(const std::string& path) {
    std::ifstream in(path);
    char c = 0;
    if (!(in >> c)) return std::nullopt;
    if (c == '0') return false;
    if (c == '1') return true;
    return std::nullopt;
}

} // namespace

std::string storage_note(const StorageFacts& facts) {
    std::string note;
    bool cow = false;
    for (std::int64_t t : COPY_ON_WRITE) cow = cow || t == facts.fs_type;
    if (cow) {
        note = "This file system writes changes to new places: old copies of the file may remain on disk.";
    } else if (facts.fs_type == TMPFS) {
        note = "The file lived in memory (tmpfs): its contents may have reached swap.";
    } else if (facts.rotational != true) {
        note = "Solid-state or unknown storage may keep old contents in remapped cells; full-disk encryption "
               "is the sure protection.";
    } else {
        note = "Overwritten in place; backups may still hold copies.";
    }
    if (facts.links > 1) {
        const std::uint64_t others = facts.links - 1;
        note += others == 1 ? " The file's other name remains and now holds the overwritten bytes."
                            : " The file's " + std::to_string(others) +
                                  " other names remain and now hold the overwritten bytes.";
    }
    return note;
}

std::optional<bool> rotational_of(dev_t dev) {
    const std::string base =
        "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    if (auto flag = read_flag(base + "/queue/rotational")) return flag;
    // A partition's directory sits inside its disk's.
    return read_flag(base + "/../queue/rotational");
}

} // namespace zorv_app::shred
