// The local certificate authority, read back with `openssl x509` and `openssl verify` as the oracle.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "proxy/mitm_ca.hpp"
#include "test_process.hpp"

namespace {

using zorv_core::test::read_file;
using zorv_core::test::run_shell;
using zorv_core::test::ScratchDir;
namespace ca = zorv_app::mitm_ca;
namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Each test gets its own CA directory and a fresh process-wide state.
class MitmCa : public ::testing::Test {
protected:
    void SetUp() override {
        dir = scratch.path() / "ca";
        ::setenv("ZORV_MITM_CA_DIR", dir.c_str(), 1);
        ::setenv("ZORV_SKIP_MITM_TRUST", "", 1);
        ca::reset_for_tests();
        ca::set_clock_for_tests({});
    }
    void TearDown() override {
        ca::reset_for_tests();
        ca::set_clock_for_tests({});
        ::unsetenv("ZORV_MITM_CA_DIR");
        ::unsetenv("ZORV_SKIP_MITM_TRUST");
    }
    std::string x509(const std::string& args) {
        return run_shell("openssl x509 -in " + (dir / "mitm-ca.pem").string() + " -noout " + args + " 2>&1").out;
    }
    ScratchDir scratch;
    fs::path dir;
};

TEST_F(MitmCa, CreatesTheAuthorityAsOpensslReadsIt) {
    const auto path = ca::ensure_ca();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, dir / "mitm-ca.pem");
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir / "mitm-ca.pem"), 0600u);
    EXPECT_EQ(mode_of(dir / "mitm-ca-key.pem"), 0600u);

    EXPECT_EQ(x509("-subject -nameopt RFC2253"), "subject=CN=Zorv Agent CA\n");
    EXPECT_EQ(x509("-issuer -nameopt RFC2253"), "issuer=CN=Zorv Agent CA\n");
    EXPECT_EQ(x509("-startdate"), "notBefore=Jan  1 00:00:00 1975 GMT\n");
    EXPECT_EQ(x509("-enddate"), "notAfter=Jan  1 00:00:00 4096 GMT\n");
    const std::string text = x509("-text");
    EXPECT_NE(text.find("X509v3 Basic Constraints: critical\n                CA:TRUE, pathlen:0"), std::string::npos) << text;
    EXPECT_NE(text.find("X509v3 Key Usage: critical\n                Certificate Sign, CRL Sign"), std::string::npos);
    EXPECT_NE(text.find("X509v3 Name Constraints: critical"), std::string::npos);
    EXPECT_NE(text.find("DNS:api.github.com"), std::string::npos);
    EXPECT_NE(text.find("X509v3 Subject Key Identifier"), std::string::npos);
    EXPECT_NE(text.find("ecdsa-with-SHA256"), std::string::npos);
    EXPECT_NE(text.find("prime256v1"), std::string::npos);
    EXPECT_EQ(text.find("Subject Alternative Name"), std::string::npos);
    // Dates before 2050 are UTCTime, from 2050 on GeneralizedTime.
    const std::string asn1 =
        run_shell("openssl asn1parse -in " + (dir / "mitm-ca.pem").string() + " 2>&1 | grep TIME").out;
    EXPECT_NE(asn1.find("UTCTIME           :750101000000Z"), std::string::npos) << asn1;
    EXPECT_NE(asn1.find("GENERALIZEDTIME   :40960101000000Z"), std::string::npos) << asn1;

    // The serial is recomputed from the public point: SHA-256, 20 bytes, top bit cleared.
    const std::string cmd = "openssl x509 -in " + (dir / "mitm-ca.pem").string() +
                            " -noout -pubkey | openssl pkey -pubin -outform DER | tail -c 65 | "
                            "openssl dgst -sha256 -binary | head -c 20 | od -An -tx1 | tr -d ' \\n'";
    std::string digest = run_shell(cmd).out;
    ASSERT_EQ(digest.size(), 40u);
    const unsigned first = std::stoul(digest.substr(0, 2), nullptr, 16) & 0x7f;
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", first);
    digest.replace(0, 2, buf);
    while (digest.size() > 2 && digest.starts_with("00")) digest.erase(0, 2);
    std::string serial = x509("-serial");
    for (auto& c : serial) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(serial, "serial=" + digest + "\n");
}

TEST_F(MitmCa, LoadsTheSameAuthorityAndRegeneratesABrokenOne) {
    ASSERT_TRUE(ca::ensure_ca());
    const std::string first = read_file((dir / "mitm-ca.pem").string());
    ca::reset_for_tests();
    ASSERT_TRUE(ca::ensure_ca());
    EXPECT_EQ(read_file((dir / "mitm-ca.pem").string()), first);

    struct Case {
        const char* name;
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"key missing", [&] { fs::remove(dir / "mitm-ca-key.pem"); }},
        {"key not a key", [&] { zorv_core::test::write_file((dir / "mitm-ca-key.pem").string(), "not a key\n"); }},
        {"certificate missing", [&] { fs::remove(dir / "mitm-ca.pem"); }},
    };
    std::string previous = first;
    for (const auto& c : cases) {
        c.damage();
        ca::reset_for_tests();
        ASSERT_TRUE(ca::ensure_ca()) << c.name;
        const std::string now = read_file((dir / "mitm-ca.pem").string());
        EXPECT_NE(now, previous) << c.name;
        EXPECT_EQ(mode_of(dir / "mitm-ca-key.pem"), 0600u) << c.name;
        EXPECT_EQ(run_shell("openssl x509 -in " + (dir / "mitm-ca.pem").string() + " -noout -pubkey > " +
                            scratch.file("a") + " && openssl pkey -in " + (dir / "mitm-ca-key.pem").string() +
                            " -pubout > " + scratch.file("b") + " && cmp -s " + scratch.file("a") + " " +
                            scratch.file("b"))
                      .status,
                  0)
            << c.name << ": the key is the certificate's own";
        previous = now;
    }
}

TEST_F(MitmCa, RefusesADirectoryOrFileThatIsNotARealOneOfTheUser) {
    // A symlink where the directory should be, and a symlink where the key should be.
    fs::create_directories(scratch.path() / "elsewhere");
    fs::create_directory_symlink(scratch.path() / "elsewhere", dir);
    auto r = ca::ensure_ca();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("mitm CA")) << r.error();
    EXPECT_FALSE(fs::exists(scratch.path() / "elsewhere" / "mitm-ca.pem"));

    fs::remove(dir);
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0755);
    zorv_core::test::write_file(scratch.file("victim"), "keep me\n");
    fs::create_symlink(scratch.path() / "victim", dir / "mitm-ca-key.pem");
    ca::reset_for_tests();
    r = ca::ensure_ca();
    ASSERT_FALSE(r);
    EXPECT_EQ(read_file(scratch.file("victim")), "keep me\n");
    EXPECT_EQ(mode_of(dir), 0700u) << "an existing directory is made 0700";

    // The failure is not remembered: fixed, the next call succeeds.
    fs::remove(dir / "mitm-ca-key.pem");
    EXPECT_TRUE(ca::ensure_ca());
}

TEST_F(MitmCa, KeyIsNeverVisibleInAnotherModeUnderAnOpenUmask) {
    fs::create_directory(dir);
    const int ino = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(ino, 0);
    ASSERT_GE(::inotify_add_watch(ino, dir.c_str(), IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    std::atomic<int> bad{0};
    std::thread watcher([&] {
        alignas(inotify_event) char buf[4096];
        while (!stop.load()) {
            pollfd p{ino, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(ino, buf, sizeof buf);
            for (ssize_t off = 0; off < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                if (ev->len > 0) {
                    const unsigned m = mode_of(dir / ev->name);
                    if (m != 0) {
                        ++seen;
                        if (m != 0600) ++bad;
                    }
                }
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
    });
    const mode_t old = ::umask(0);
    const auto r = ca::ensure_ca();
    ::umask(old);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    watcher.join();
    ::close(ino);
    ASSERT_TRUE(r) << r.error();
    EXPECT_GT(seen.load(), 0);
    EXPECT_EQ(bad.load(), 0);
}

TEST_F(MitmCa, LeavesAreCachedADayAndChainToTheAuthority) {
    auto now = std::chrono::steady_clock::now();
    ca::set_clock_for_tests([&] { return now; });
    auto get_leaf = [](std::string_view host) -> X509* {
        auto cfg = ca::server_config_for(host);
        EXPECT_TRUE(cfg) << (cfg ? "" : cfg.error());
        return cfg ? SSL_CTX_get0_certificate(cfg->get()) : nullptr;
    };
    X509* a = get_leaf("api.github.com");
    ASSERT_NE(a, nullptr);
    now += std::chrono::hours(23);
    EXPECT_EQ(get_leaf("api.github.com"), a);
    X509* b = get_leaf("api.openai.com");
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);

    for (auto [leaf, host] : {std::pair{a, "api.github.com"}, std::pair{b, "api.openai.com"}}) {
        const std::string pem = scratch.file(std::string(host) + ".pem");
        FILE* f = std::fopen(pem.c_str(), "w");
        ASSERT_NE(f, nullptr);
        PEM_write_X509(f, leaf);
        std::fclose(f);
        const auto text = run_shell("openssl x509 -in " + pem + " -noout -subject -ext subjectAltName -nameopt RFC2253").out;
        EXPECT_NE(text.find(std::string("subject=CN=") + host), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("DNS:") + host), std::string::npos) << text;
        // Chain and name check with the authority as the only anchor (its name constraints included).
        const auto verify = run_shell("openssl verify -x509_strict -CAfile " + (dir / "mitm-ca.pem").string() +
                                      " -verify_hostname " + host + " " + pem + " 2>&1");
        EXPECT_EQ(verify.status, 0) << verify.out;
    }

    // After a day the host gets a new leaf; the other host's entry is independent.
    now += std::chrono::hours(2);
    X509* again = get_leaf("api.github.com");
    EXPECT_NE(again, a);
}

TEST_F(MitmCa, NameConstraintsRejectALeafForAnotherHost) {
    // Only preset hosts are ever asked for; a leaf made for another name does not verify.
    auto cfg = ca::server_config_for("example.org");
    ASSERT_TRUE(cfg);
    const std::string pem = scratch.file("other.pem");
    FILE* f = std::fopen(pem.c_str(), "w");
    PEM_write_X509(f, SSL_CTX_get0_certificate(cfg->get()));
    std::fclose(f);
    const auto verify = run_shell("openssl verify -CAfile " + (dir / "mitm-ca.pem").string() + " " + pem + " 2>&1");
    EXPECT_NE(verify.status, 0);
    EXPECT_NE(verify.out.find("permitted subtree violation"), std::string::npos) << verify.out;
}

TEST_F(MitmCa, TrustInstructionsAreRecordedAsShownOncePerCertificate) {
    ::unsetenv("ZORV_SKIP_MITM_TRUST");
    const fs::path marker = dir / "mitm-ca.trusted";
    // Before the proxy has made the authority there is nothing to show, and nothing is made here.
    auto status = ca::trust_status();
    EXPECT_EQ(status.cert_path, dir / "mitm-ca.pem");
    EXPECT_FALSE(status.fingerprint);
    EXPECT_FALSE(ca::instructions_due());
    EXPECT_FALSE(ca::mark_instructions_shown());
    EXPECT_FALSE(fs::exists(dir));

    ASSERT_TRUE(ca::ensure_ca());
    // Making the authority trusts nothing and writes no marker.
    EXPECT_FALSE(fs::exists(marker));
    const std::string fp = run_shell("openssl x509 -in " + (dir / "mitm-ca.pem").string() +
                                     " -noout -fingerprint -sha256 | cut -d= -f2 | tr -d '\\n'")
                               .out;
    status = ca::trust_status();
    EXPECT_EQ(status.fingerprint, std::optional(fp));
    EXPECT_FALSE(status.shown);
    EXPECT_TRUE(ca::instructions_due());

    ASSERT_TRUE(ca::mark_instructions_shown());
    EXPECT_EQ(mode_of(marker), 0600u);
    std::string plain;
    for (const char c : fp)
        if (c != ':') plain.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    EXPECT_EQ(read_file(marker.string()), "sha256:" + plain + "\n");
    EXPECT_TRUE(ca::trust_status().shown);
    EXPECT_FALSE(ca::instructions_due());

    // A regenerated authority is not covered by the old marker.
    fs::remove(dir / "mitm-ca-key.pem");
    ca::reset_for_tests();
    ASSERT_TRUE(ca::ensure_ca());
    EXPECT_NE(ca::trust_status().fingerprint, std::optional(fp));
    EXPECT_FALSE(ca::trust_status().shown);
    EXPECT_TRUE(ca::instructions_due());

    // The skip variable, even empty, keeps a proxy grant from bringing them up; the status is unchanged.
    ::setenv("ZORV_SKIP_MITM_TRUST", "", 1);
    EXPECT_FALSE(ca::instructions_due());
    EXPECT_FALSE(ca::trust_status().shown);
}

TEST_F(MitmCa, TrustCommandsQuoteAnyPathForTheShell) {
    for (const std::string name : {"plain", "with space", "it's $HOME `x` \"q\" \\ ;&|"}) {
        SCOPED_TRACE(name);
        const fs::path cert = scratch.path() / name / "mitm-ca.pem";
        const auto commands = ca::trust_commands(cert);
        // The shell reads each command's last word back as the path, whatever it holds.
        for (const auto& [command, prefix] :
             {std::pair{commands.curl, std::string("curl --cacert ")},
              std::pair{commands.env, std::string("export SSL_CERT_FILE=")}}) {
            ASSERT_TRUE(command.starts_with(prefix)) << command;
            const auto echoed = run_shell("printf '%s' " + command.substr(prefix.size()));
            EXPECT_EQ(echoed.out, cert.string());
        }
        EXPECT_TRUE(commands.system.ends_with(" /usr/local/share/ca-certificates/zorv-agent-ca.crt && sudo update-ca-certificates"));
        EXPECT_NE(commands.nss.find(commands.curl.substr(std::string("curl --cacert ").size())), std::string::npos);
    }
}

} // namespace
