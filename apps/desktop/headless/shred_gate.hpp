#pragma once
// The shredder's file calls in the headless shell: the system's, with a hold for tests. While held, a
// shred stops once its first pass is flushed, before the first write of the next: a test then sees a
// run that is surely under way, with a whole pass counted in its status, whatever the speed of the
// disk, and lets it finish by releasing it.

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <tuple>

#include "tools/file_calls.hpp"

namespace zorv_headless {

class ShredGate final : public zorv_app::shred::FileCalls {
public:
    using ManagedAs = std::tuple<zorv_app::shred::FileCalls>;

    // Holding stops the first write that follows a flush; releasing lets every write go.
    void hold(bool held);

    ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t offset) override;
    int fsync(int fd) override;

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    bool flushed_since_hold_ = false;
};

} // namespace zorv_headless
