#pragma once
// Fixtures written at test time by a Python script and its real peers (zlib, gzip, keepassxc-cli,
// pykeepass). ctest runs every test case in its own process, so a slow script runs once per build
// tree: its output is kept under the build directory, keyed by the script's text and arguments, and
// other processes wait on a lock while the first one writes it.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "test_process.hpp"

namespace zorv_app::test_support {

// The directory holding what `script` (in the tests folder) writes when given a directory and `args`;
// empty when the script fails.
inline std::filesystem::path generated_fixtures(const std::string& script, const std::string& args = "") {
    namespace fs = std::filesystem;
    const std::string source = zorv_core::test::read_file(std::string(ZORV_TEST_SCRIPTS_DIR) + "/" + script);
    const auto key = std::to_string(std::hash<std::string>{}(source + '\0' + args));
    const fs::path root = fs::path(ZORV_TEST_CACHE_DIR);
    std::error_code ec;
    fs::create_directories(root, ec);
    const fs::path done = root / (script + "-" + key);
    const int lock = ::open((root / (script + ".lock")).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock < 0) return {};
    ::flock(lock, LOCK_EX);
    if (!fs::exists(done)) {
        const fs::path work = root / (script + "-" + key + ".partial");
        fs::remove_all(work, ec);
        fs::create_directories(work, ec);
        const auto r = zorv_core::test::run_shell(std::string(ZORV_PYTHON) + " '" + ZORV_TEST_SCRIPTS_DIR + "/" +
                                                  script + "' '" + work.string() + "' " + args + " 2>&1");
        if (r.status == 0) fs::rename(work, done, ec);
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return fs::exists(done) ? done : fs::path();
}

} // namespace zorv_app::test_support
