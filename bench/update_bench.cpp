// Downloading and verifying a 64 MiB update package from a loopback HTTPS server (Python's http.server
// behind ssl): our updater's download, signature check and install, next to `curl -o` of the same
// file followed by `minisign -V`. The target: the updater takes at most twice as long as the pair.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "update/updater.hpp"

namespace {

namespace fs = std::filesystem;
using zorv_app::update::UpdateOffer;
using zorv_app::update::Updater;
using zorv_app::update::UpdaterConfig;

constexpr std::size_t PACKAGE_BYTES = 64u << 20;

bool sh(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// The certificates, key pair, signed package and the server, made once for the whole program.
struct Fixture {
    fs::path dir;
    std::string url;
    std::string pubkey;
    std::string signature;
    pid_t server = -1;
    bool ok = false;

    Fixture() {
        if (sodium_init() < 0) return;
        std::string tmpl = (fs::temp_directory_path() / "zorv-update-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) return;
        dir = tmpl;
        const std::string d = dir.string();
        const std::string quiet = " >/dev/null 2>&1";
        if (!sh("cd " + d + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                " -keyout ca.key -out ca.pem -days 2 -subj /CN=bench-ca -addext basicConstraints=critical,CA:TRUE"
                " -addext keyUsage=critical,keyCertSign" + quiet) ||
            !sh("cd " + d + " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout leaf.key"
                " -out leaf.csr -subj /CN=127.0.0.1" + quiet) ||
            !sh("cd " + d + " && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && openssl x509 -req -in leaf.csr"
                " -CA ca.pem -CAkey ca.key -CAcreateserial -out leaf.pem -days 2 -extfile ext.cnf" + quiet) ||
            !sh("cd " + d + " && head -c " + std::to_string(PACKAGE_BYTES) + " /dev/urandom > pkg" +
                " && minisign -G -W -p k.pub -s k.key" + quiet +
                " && minisign -S -s k.key -m pkg -x pkg.minisig -t 'zorv 1.0.2 linux-x86_64'" + quiet)) {
            return;
        }
        pubkey = base64(slurp(dir / "k.pub"));
        signature = base64(slurp(dir / "pkg.minisig"));

        int out[2];
        if (::pipe(out) != 0) return;
        server = ::fork();
        if (server == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            const std::string script = std::string(ZORV_SOURCE_DIR) + "/bench/update_server.py";
            const std::string cert = d + "/leaf.pem", key = d + "/leaf.key", pkg = d + "/pkg";
            ::execl("/usr/bin/python3", "python3", script.c_str(), cert.c_str(), key.c_str(), pkg.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        char port[16] = {};
        const ssize_t n = ::read(out[0], port, sizeof port - 1);
        ::close(out[0]);
        if (n <= 0) return;
        url = "https://127.0.0.1:" + std::string(port, static_cast<std::size_t>(n) - 1) + "/zorv";
        ok = true;
    }
    ~Fixture() {
        if (server > 0) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
        }
        std::error_code ignored;
        if (!dir.empty()) fs::remove_all(dir, ignored);
    }

    // A layout holding only the running version.
    fs::path fresh_root() const {
        const fs::path root = dir / "root";
        std::error_code ignored;
        fs::remove_all(root, ignored);
        fs::create_directories(root / "versions" / "1.0.1");
        std::ofstream(root / "versions" / "1.0.1" / "zorv") << "old";
        fs::create_directory_symlink("versions/1.0.1", root / "current");
        return root;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_UpdaterDownloadVerifyInstall(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("the benchmark's peers could not be set up (openssl, minisign, python3)");
        return;
    }
    UpdaterConfig config;
    config.endpoint = "https://127.0.0.1/unused";
    config.public_key = f.pubkey;
    zorv_app::update::HttpsOptions https;
    https.ca_file = f.dir / "ca.pem";
    config.http = zorv_app::update::make_https_client(https);
    const UpdateOffer offer{.version = "1.0.2", .notes = "", .pub_date = "", .url = f.url, .signature = f.signature};
    for (auto _ : state) {
        state.PauseTiming();
        config.install_root = f.fresh_root();
        auto updater = Updater::build(config, "1.0.1");
        state.ResumeTiming();
        if (!updater) {
            state.SkipWithError("updater");
            return;
        }
        auto done = updater->download_and_install(offer, {});
        if (!done) {
            state.SkipWithError(done.error().message.c_str());
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(PACKAGE_BYTES));
}

void BM_CurlThenMinisignVerify(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("the benchmark's peers could not be set up (openssl, minisign, python3)");
        return;
    }
    const std::string d = f.dir.string();
    const std::string command = "curl -s --fail --cacert " + d + "/ca.pem -o " + d + "/curl-pkg " + f.url +
                                " && minisign -V -q -p " + d + "/k.pub -x " + d + "/pkg.minisig -m " + d + "/curl-pkg";
    for (auto _ : state) {
        if (!sh(command)) {
            state.SkipWithError("curl or minisign failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(PACKAGE_BYTES));
}

BENCHMARK(BM_UpdaterDownloadVerifyInstall)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_CurlThenMinisignVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace
