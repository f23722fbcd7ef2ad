// zorv-shell-fixture: the desktop shell with a fixture page instead of the embedded page, and no token
// proxy, for the window tests only. The fixture page reports what reaches it (answers to typed
// commands, events, drags, the content policy's effects) through a "report" channel; each record
// becomes one line of the --report file.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace {

std::map<std::string, std::vector<std::uint8_t>, std::less<>> files;

std::string_view type_of(std::string_view path) {
    if (path.ends_with(".html")) return "text/html";
    if (path.ends_with(".js")) return "text/javascript";
    if (path.ends_with(".css")) return "text/css";
    return "application/octet-stream";
}

void load_page(const std::filesystem::path& dir) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        files["/" + entry.path().filename().string()] = std::move(bytes);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string report_path;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--report") == 0 && i + 1 < argc) {
            report_path = argv[++i];
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (report_path.empty()) {
        std::fputs("usage: zorv-shell-fixture --report FILE\n", stderr);
        return 2;
    }
    load_page(ZORV_FIXTURE_PAGE_DIR);
    static std::mutex report_mutex;
    static std::ofstream report(report_path, std::ios::app);

    zorv_app::shell::ShellOptions options;
    options.page = [](std::string_view path) -> std::optional<zorv_app::shell::ServedFile> {
        const auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return zorv_app::shell::ServedFile{type_of(path), it->second};
    };
    options.report = [](std::string_view line) {
        std::lock_guard lock(report_mutex);
        report << line << '\n' << std::flush;
    };
    options.token_proxy = false;
    int count = static_cast<int>(rest.size());
    rest.push_back(nullptr);
    const int status = zorv_app::shell::desktop_main(count, rest.data(), std::move(options));
    // The threads still running once the shell has returned: the process's statics go next.
    std::string threads;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        for (char& c : name) {
            if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '?';
        }
        threads += (threads.empty() ? "\"" : ",\"") + name + "\"";
    }
    {
        std::lock_guard lock(report_mutex);
        report << R"({"kind":"ended","status":)" << status << R"(,"threads":[)" << threads << "]}\n" << std::flush;
    }
    return status;
}
