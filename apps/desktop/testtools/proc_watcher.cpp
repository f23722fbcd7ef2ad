// What another process of the same user tries against every process of that user: it watches /proc for
// new processes of its own user and, for each, at once and then again and again while it lives, tries
// to attach (PTRACE_SEIZE), to list /proc/PID/fd, to open /proc/PID/fd/0 and fd/1 and to open
// /proc/PID/mem. Test use only.
//
// It prints "watching" once it has seen every process there is, then runs until SIGTERM or SIGINT, and
// then prints one JSON line per process of its user it saw: its id, its parent's, every name it saw it
// under, how many rounds of tries it made, and how many of each try were granted.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t stop = 0;

void on_signal(int /*sig*/) { stop = 1; }

enum Try : std::size_t { Seize, FdList, Fd0, Fd1, Mem, TRIES };
constexpr std::array<const char*, TRIES> TRY_NAMES = {"seize", "fd_list", "fd0", "fd1", "mem"};
// How often a process already tried is tried again.
constexpr auto AGAIN = std::chrono::milliseconds(5);
// How often another user's process is looked at again.
constexpr auto LOOK_AGAIN = std::chrono::milliseconds(200);

struct Seen {
    long pid = 0;
    std::string start; // the start time of /proc/PID/stat, which tells a reused id from the process
    long ppid = 0;
    std::vector<std::string> names;
    long rounds = 0;
    std::array<long, TRIES> granted{};
    std::chrono::steady_clock::time_point last{};
};

std::string read_small(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The fields of /proc/PID/stat after the name, from the state on, and the name; false when it ended.
bool stat_of(long pid, std::vector<std::string>& fields, std::string& name) {
    const std::string text = read_small("/proc/" + std::to_string(pid) + "/stat");
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    name = text.substr(open + 1, close - open - 1);
    fields.clear();
    std::istringstream rest(text.substr(close + 1));
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields.size() > 19;
}

// The real user id of a process, from /proc/PID/status, which anyone may read; -1 when it ended.
long uid_of(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Uid:", 0) == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
    }
    return -1;
}

// Whether an open of a /proc path was let through the access check: a socket's descriptor cannot be
// opened (ENXIO) but was reached all the same.
bool opened(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno == ENXIO;
}

bool seized(long pid) {
    const auto id = static_cast<pid_t>(pid);
    if (::ptrace(PTRACE_SEIZE, id, nullptr, nullptr) != 0) return false;
    // Let it go again, so that it runs on as if nothing happened.
    if (::ptrace(PTRACE_INTERRUPT, id, nullptr, nullptr) == 0) {
        int status = 0;
        while (::waitpid(id, &status, __WALL) < 0 && errno == EINTR) {
        }
        ::ptrace(PTRACE_DETACH, id, nullptr, nullptr);
    }
    return true;
}

void try_all(long pid, Seen& seen) {
    const std::string dir = "/proc/" + std::to_string(pid);
    ++seen.rounds;
    if (seized(pid)) ++seen.granted[Seize];
    if (DIR* fds = ::opendir((dir + "/fd").c_str())) {
        ::closedir(fds);
        ++seen.granted[FdList];
    }
    if (opened(dir + "/fd/0", O_RDONLY)) ++seen.granted[Fd0];
    if (opened(dir + "/fd/1", O_RDONLY)) ++seen.granted[Fd1];
    if (opened(dir + "/mem", O_RDONLY)) ++seen.granted[Mem];
    seen.last = std::chrono::steady_clock::now();
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += '?';
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace

int main() {
    struct sigaction action{};
    action.sa_handler = on_signal;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    const long me = ::getpid();
    const long uid = static_cast<long>(::getuid());
    std::map<long, Seen> live;        // by process id
    std::vector<Seen> gone;           // processes whose id was seen again on another process
    // Other users' processes, by id, with when they were looked at: looked at again now and then, for a
    // process started by root that takes this user before it runs a program.
    std::map<long, std::chrono::steady_clock::time_point> others;
    bool announced = false;
    std::vector<std::string> fields;
    std::string name;
    while (stop == 0) {
        DIR* proc = ::opendir("/proc");
        if (proc == nullptr) return 1;
        const auto now = std::chrono::steady_clock::now();
        while (const dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0' || pid == me) continue;
            if (const auto other = others.find(pid); other != others.end() && now - other->second < LOOK_AGAIN) continue;
            auto it = live.find(pid);
            if (it != live.end() && now - it->second.last < AGAIN) continue;
            if (!stat_of(pid, fields, name)) continue;
            const std::string& start = fields[19];
            if (it != live.end() && it->second.start != start) {
                gone.push_back(std::move(it->second));
                live.erase(it);
                it = live.end();
            }
            if (it == live.end()) {
                if (uid_of(pid) != uid) {
                    others[pid] = now;
                    continue;
                }
                others.erase(pid);
                Seen fresh;
                fresh.pid = pid;
                fresh.start = start;
                fresh.ppid = std::strtol(fields[1].c_str(), nullptr, 10);
                it = live.emplace(pid, std::move(fresh)).first;
            }
            // A new process is tried at once, before anything else is done; a known one again.
            try_all(pid, it->second);
            auto& names = it->second.names;
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
        ::closedir(proc);
        if (!announced) {
            std::puts("watching");
            std::fflush(stdout);
            announced = true;
        }
        // A short nap between passes: far below the time a process takes to start a program.
        const timespec nap{0, 200'000};
        ::nanosleep(&nap, nullptr);
    }
    for (auto& [pid, s] : live) gone.push_back(std::move(s));
    for (const Seen& s : gone) {
        std::string line = "{\"pid\":" + std::to_string(s.pid) + ",\"ppid\":" + std::to_string(s.ppid) + ",\"names\":[";
        for (std::size_t i = 0; i < s.names.size(); ++i) line += (i ? "," : "") + quoted(s.names[i]);
        line += "],\"rounds\":" + std::to_string(s.rounds) + ",\"granted\":{";
        for (std::size_t t = 0; t < TRIES; ++t)
            line += std::string(t ? "," : "") + "\"" + TRY_NAMES[t] + "\":" + std::to_string(s.granted[t]);
        line += "}}";
        std::puts(line.c_str());
    }
    return 0;
}
