#pragma once
// The 64 MiB browser export the CSV previews are measured on, and their floor: Python's csv.reader
// (Debian's /usr/bin/python3) turning every row of the same file into its list of cells, timed by
// itself around the reading loop only. Shared by the in-process preview (import_bench) and the
// preview through the shell (headless_bench).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace zorv_bench {

inline constexpr std::size_t SIXTY_FOUR_MIB = 67'108'864;

// Rows like a browser writes them, with a note on every fourth and a quoted title on every tenth.
inline std::string csv_row(std::uint64_t n) {
    std::string row = n % 10 == 0 ? "\"Shop, " + std::to_string(n) + "\"" : "site-" + std::to_string(n);
    row += ",https://login.example.org/" + std::to_string(n) + "/sign-in,user" + std::to_string(n) +
           "@example.org,pw-" + std::to_string(n * 7919) + "-Xq!9,";
    if (n % 4 == 0) row += "remember the second factor on the old phone";
    row += "\n";
    return row;
}

inline std::string csv_file(std::size_t size) {
    std::string out = "name,url,username,password,note\n";
    for (std::uint64_t n = 0; out.size() < size; ++n) out += csv_row(n);
    out.resize(size);
    out.back() = '\n';
    return out;
}

// The 64 MiB export (631,317 logins), made once per program.
inline const std::string& big_csv() {
    static const std::string text = csv_file(SIXTY_FOUR_MIB);
    return text;
}

inline bool write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

// One iteration per run of Python's csv.reader over the file at `path`, each timed by Python itself
// around the reading loop (manual time).
inline void python_csv_reader(benchmark::State& state, const std::filesystem::path& path, std::size_t bytes) {
    const std::string cmd = "/usr/bin/python3 -c 'import csv,sys,time\n"
                            "f=open(sys.argv[1],newline=\"\",encoding=\"utf-8\")\n"
                            "t=time.perf_counter()\n"
                            "n=sum(1 for _ in csv.reader(f))\n"
                            "print(time.perf_counter()-t)' " +
                            path.string();
    for (auto _ : state) {
        FILE* p = ::popen(cmd.c_str(), "r");
        double secs = -1;
        if (p == nullptr || std::fscanf(p, "%lf", &secs) != 1 || ::pclose(p) != 0 || secs < 0) {
            state.SkipWithError("python3 failed");
            break;
        }
        state.SetIterationTime(secs);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

} // namespace zorv_bench
