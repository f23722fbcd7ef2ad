#pragma once
// Why the one-instance lock was not taken: another program holds it, or it cannot be had at all.

#include <string>

namespace zorv_app::runtime {

struct InstanceLockError {
    enum class Kind {
        HeldElsewhere, // another process holds the lock
        Unavailable,   // the directory or the lock file cannot be made or opened, or not locked
    };
    Kind kind = Kind::Unavailable;
    std::string reason; // why an Unavailable lock is, in the system's words
};

} // namespace zorv_app::runtime
