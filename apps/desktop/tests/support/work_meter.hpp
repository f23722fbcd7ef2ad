#pragma once
// What one piece of work costs, measured in a child process of its own: the processor time it took
// (which stays true on a busy machine, where wall time does not) and how far it raised the process's
// peak resident memory. The child starts from a copy of the test's memory with its peak reset to what
// is resident, so the figure is what the work itself allocated and touched, whatever the test did
// before. Tests bound growth with it: the time and memory of a reader at doubling sizes of a crafted
// input, against the same reader on plain input of the same size.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace zorv_app::test_support {

struct WorkCost {
    double cpu_seconds = 0;      // processor time of the work, user and system
    std::uint64_t peak_bytes = 0; // the rise of the peak resident memory over what was resident before
    std::string answer;          // what the work answered (its outcome, in words)
};

namespace detail {

// A "Name:   123 kB" line of /proc/self/status, in bytes.
inline std::uint64_t status_kib(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(name);
    while (std::getline(in, line))
        if (line.compare(0, n, name) == 0 && line.size() > n && line[n] == ':')
            return std::strtoull(line.c_str() + n + 1, nullptr, 10) * 1024;
    return 0;
}

inline double process_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace detail

// Runs `work` in a forked child and answers its cost; the test fails when the child does not report.
inline WorkCost measure_in_child(const std::function<std::string()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Resets the peak resident size to the current one (Linux 4.0 and later).
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const std::uint64_t before = detail::status_kib("VmRSS");
        const double start = detail::process_cpu_seconds();
        const std::string answer = work();
        const double cpu = detail::process_cpu_seconds() - start;
        const std::uint64_t peak = detail::status_kib("VmHWM");
        const std::string report = std::to_string(cpu) + " " + std::to_string(peak > before ? peak - before : 0) +
                                   " " + answer;
        const char* p = report.data();
        for (std::size_t left = report.size(); left > 0;) {
            const ssize_t w = ::write(fds[1], p, left);
            if (w <= 0) break;
            p += w;
            left -= static_cast<std::size_t>(w);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buf[4096];
    for (ssize_t r; (r = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(r));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    WorkCost cost;
    char* end = nullptr;
    cost.cpu_seconds = std::strtod(report.c_str(), &end);
    if (end == report.c_str() || !WIFEXITED(status)) {
        ADD_FAILURE() << "the measured child did not report (status " << status << ")";
        return cost;
    }
    cost.peak_bytes = std::strtoull(end, &end, 10);
    if (*end == ' ') ++end;
    cost.answer = end;
    return cost;
}

} // namespace zorv_app::test_support
