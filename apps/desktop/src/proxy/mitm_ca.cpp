#include "proxy/mitm_ca.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "grants/presets.hpp"
#include "proxy/rewrite.hpp"
#include "base/paths.hpp"
#include "zorv/core/hex.hpp"
#include "zorv/core/storage.hpp"

namespace zorv_app::mitm_ca {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view cert_name = "mitm-ca.pem";
constexpr std::string_view key_name = "mitm-ca-key.pem";
constexpr std::string_view common_name = "Zorv Agent CA";
constexpr auto leaf_lifetime = std::chrono::seconds(86'400);

struct X509Free {
    void operator()(X509* x) const noexcept { X509_free(x); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct BioFree {
    void operator()(BIO* b) const noexcept { BIO_free(b); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

struct Leaf {
    ServerConfig config;
    std::chrono::steady_clock::time_point made;
};

struct CaState {
    fs::path cert_path;
    X509Ptr cert;
    PkeyPtr key;
    std::map<std::string, Leaf, std::less<>> leaves;
};

std::mutex state_mutex;
std::optional<CaState> state;
std::function<std::chrono::steady_clock::time_point()> clock_fn;

std::string openssl_error(std::string_view what) {
    std::string text = "mitm CA: ";
    text += what;
    if (const unsigned long code = ERR_get_error(); code != 0) {
        std::array<char, 256> buf{};
        ERR_error_string_n(code, buf.data(), buf.size());
        text += ": ";
        text += buf.data();
    }
    ERR_clear_error();
    return text;
}

std::string errno_error(std::string_view what, const fs::path& path, int err) {
    return "mitm CA: " + std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

// The private key and certificate go through the same durable, owner-only replacement as the vault.
std::expected<void, std::string> write_private(const fs::path& path, std::string_view text) {
    zorv_core::storage::FsStorage files;
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (auto wrote = files.write_atomic(path, bytes); !wrote)
        return std::unexpected("mitm CA: cannot write " + path.string() + ": " + wrote.error().message);
    return {};
}

std::chrono::steady_clock::time_point mono_now() {
    return clock_fn ? clock_fn() : std::chrono::steady_clock::now();
}

// The directory exists (missing parents made), is a real directory of this user, and has mode 0700.
std::expected<void, std::string> prepare_dir(const fs::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_error("cannot create", dir, errno));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(errno_error("cannot inspect", dir, errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return std::unexpected("mitm CA: " + dir.string() + " is not a directory of this user");
    int rc = 0;
    do {
        rc = ::chmod(dir.c_str(), 0700);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(errno_error("cannot set the mode of", dir, errno));
    return {};
}

// None when the file is absent; an error when it is there but not a regular file of this user.
std::expected<std::optional<std::string>, std::string> read_own_file(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return std::unexpected(errno_error("cannot inspect", path, errno));
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return std::unexpected("mitm CA: " + path.string() + " is not a regular file of this user");
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_error("cannot open", path, errno));
    std::string text;
    std::array<char, 4096> buf{};
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return std::unexpected(errno_error("cannot read", path, err));
        }
        if (n == 0) break;
        text.append(buf.data(), static_cast<std::size_t>(n));
        if (text.size() > 1 << 20) break; // far beyond any PEM we write; parsing will fail
    }
    ::close(fd);
    return std::optional<std::string>(std::move(text));
}

// The first 20 bytes of SHA-256 over the uncompressed public point, highest bit cleared.
bool set_serial(X509* cert, EVP_PKEY* key) {
    std::array<unsigned char, 65> point{};
    std::size_t len = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(),
                                        &len) != 1 ||
        len != point.size())
        return false;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int dlen = 0;
    if (EVP_Digest(point.data(), len, digest.data(), &dlen, EVP_sha256(), nullptr) != 1) return false;
    digest[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(digest.data(), 20, nullptr);
    if (bn == nullptr) return false;
    ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, nullptr);
    BN_free(bn);
    if (serial == nullptr) return false;
    const int ok = X509_set_serialNumber(cert, serial);
    ASN1_INTEGER_free(serial);
    return ok == 1;
}

bool set_validity(X509* cert) {
    // UTCTime before 2050, GeneralizedTime from 2050 on: the setter picks the form by the year.
    return ASN1_TIME_set_string_X509(X509_getm_notBefore(cert), "19750101000000Z") == 1 &&
           ASN1_TIME_set_string_X509(X509_getm_notAfter(cert), "40960101000000Z") == 1;
}

bool add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr) return false;
    const int ok = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    return ok == 1;
}

bool set_common_name(X509_NAME* name, std::string_view cn) {
    return X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.data()),
                                      static_cast<int>(cn.size()), -1, 0) == 1;
}

PkeyPtr new_key() { return PkeyPtr(EVP_EC_gen("P-256")); }

// The authority may sign for the preset hosts only, and for no address literal at all.
std::string name_constraints() {
    std::string value = "critical";
    for (const auto& preset : proxy::services())
        for (const auto host : preset.hosts) value += ",permitted;DNS:" + std::string(host);
    value += ",excluded;IP:0.0.0.0/0.0.0.0,excluded;IP:::/::";
    return value;
}

std::expected<std::pair<X509Ptr, PkeyPtr>, std::string> generate_ca() {
    PkeyPtr key = new_key();
    if (!key) return std::unexpected(openssl_error("key generation failed"));
    X509Ptr cert(X509_new());
    if (!cert || X509_set_version(cert.get(), 2) != 1 || !set_serial(cert.get(), key.get()) ||
        !set_validity(cert.get()) || !set_common_name(X509_get_subject_name(cert.get()), common_name) ||
        X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())) != 1 ||
        X509_set_pubkey(cert.get(), key.get()) != 1)
        return std::unexpected(openssl_error("certificate building failed"));
    if (!add_ext(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
        !add_ext(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !add_ext(cert.get(), cert.get(), NID_subject_key_identifier, "hash") ||
        !add_ext(cert.get(), cert.get(), NID_authority_key_identifier, "keyid:always") ||
        !add_ext(cert.get(), cert.get(), NID_name_constraints, name_constraints()))
        return std::unexpected(openssl_error("certificate extensions failed"));
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        return std::unexpected(openssl_error("certificate signing failed"));
    return std::pair{std::move(cert), std::move(key)};
}

std::expected<std::string, std::string> to_pem(X509* cert, EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) return std::unexpected(openssl_error("PEM encoding failed"));
    const int ok = cert ? PEM_write_bio_X509(bio.get(), cert)
                        : PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    if (ok != 1) return std::unexpected(openssl_error("PEM encoding failed"));
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    std::string text(data, static_cast<std::size_t>(len));
    if (!cert) OPENSSL_cleanse(data, static_cast<std::size_t>(len));
    return text;
}

// The files as they are on disk, when both parse and the key is the certificate's own.
std::optional<std::pair<X509Ptr, PkeyPtr>> parse_pair(const std::string& cert_pem, const std::string& key_pem) {
    BioPtr cb(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
    BioPtr kb(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
    if (!cb || !kb) return std::nullopt;
    X509Ptr cert(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
    PkeyPtr key(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    if (!cert || !key || X509_check_private_key(cert.get(), key.get()) != 1 ||
        X509_verify(cert.get(), key.get()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    return std::pair{std::move(cert), std::move(key)};
}

std::expected<void, std::string> load_or_create() {
    if (state) return {};
    const fs::path dir = paths::mitm_ca_dir();
    if (auto ok = prepare_dir(dir); !ok) return std::unexpected(ok.error());
    const fs::path cert_path = dir / cert_name;
    const fs::path key_path = dir / key_name;
    auto cert_text = read_own_file(cert_path);
    if (!cert_text) return std::unexpected(cert_text.error());
    auto key_text = read_own_file(key_path);
    if (!key_text) return std::unexpected(key_text.error());

    std::optional<std::pair<X509Ptr, PkeyPtr>> pair;
    if (*cert_text && *key_text) pair = parse_pair(**cert_text, **key_text);
    if (*key_text) OPENSSL_cleanse((*key_text)->data(), (*key_text)->size());
    if (!pair) {
        auto made = generate_ca();
        if (!made) return std::unexpected(made.error());
        auto cert_pem = to_pem(made->first.get(), nullptr);
        if (!cert_pem) return std::unexpected(cert_pem.error());
        auto key_pem = to_pem(nullptr, made->second.get());
        if (!key_pem) return std::unexpected(key_pem.error());
        // The key first: a certificate on disk never names a key that is not there.
        auto wrote = write_private(key_path, *key_pem);
        OPENSSL_cleanse(key_pem->data(), key_pem->size());
        if (!wrote) return std::unexpected(wrote.error());
        if (auto w = write_private(cert_path, *cert_pem); !w) return std::unexpected(w.error());
        pair = std::move(*made);
    }
    state.emplace();
    state->cert_path = cert_path;
    state->cert = std::move(pair->first);
    state->key = std::move(pair->second);
    return {};
}

int select_http11(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
                  void*) {
    static constexpr unsigned char wanted[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    unsigned char* chosen = nullptr;
    if (SSL_select_next_proto(&chosen, outlen, wanted, sizeof wanted, in, inlen) != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

std::expected<ServerConfig, std::string> make_leaf(const CaState& ca, std::string_view host) {
    PkeyPtr key = new_key();
    if (!key) return std::unexpected(openssl_error("leaf key generation failed"));
    X509Ptr cert(X509_new());
    if (!cert || X509_set_version(cert.get(), 2) != 1 || !set_serial(cert.get(), key.get()) ||
        !set_validity(cert.get()) || !set_common_name(X509_get_subject_name(cert.get()), host) ||
        X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.cert.get())) != 1 ||
        X509_set_pubkey(cert.get(), key.get()) != 1)
        return std::unexpected(openssl_error("leaf building failed"));
    const std::string san = (proxy::is_ip_literal(host) ? "IP:" : "DNS:") + std::string(host);
    if (!add_ext(cert.get(), ca.cert.get(), NID_subject_alt_name, san) ||
        !add_ext(cert.get(), ca.cert.get(), NID_subject_key_identifier, "hash") ||
        !add_ext(cert.get(), ca.cert.get(), NID_authority_key_identifier, "keyid:always"))
        return std::unexpected(openssl_error("leaf extensions failed"));
    if (X509_sign(cert.get(), ca.key.get(), EVP_sha256()) == 0) return std::unexpected(openssl_error("leaf signing failed"));

    ServerConfig ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION) != 1 ||
        SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1 ||
        SSL_CTX_check_private_key(ctx.get()) != 1)
        return std::unexpected(openssl_error("TLS server configuration failed"));
    // No resumption: the tickets would only delay the first answer on a fresh connection.
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(ctx.get(), 0);
    SSL_CTX_set_alpn_select_cb(ctx.get(), &select_http11, nullptr);
    return ctx;
}

} // namespace

std::expected<fs::path, std::string> cert_pem_path() {
    std::lock_guard held(state_mutex);
    if (auto ok = load_or_create(); !ok) return std::unexpected(ok.error());
    return state->cert_path;
}

std::expected<fs::path, std::string> ensure_ca() {
    auto path = cert_pem_path();
    if (!path) return path;
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec)) return std::unexpected(std::string("mitm CA missing after init"));
    return path;
}

std::expected<ServerConfig, std::string> server_config_for(std::string_view host) {
    std::lock_guard held(state_mutex);
    if (auto ok = load_or_create(); !ok) return std::unexpected(ok.error());
    const auto now = mono_now();
    if (const auto it = state->leaves.find(host); it != state->leaves.end()) {
        // A clock that reads earlier than the entry keeps it too.
        if (now < it->second.made || now - it->second.made < leaf_lifetime) return it->second.config;
    }
    auto made = make_leaf(*state, host);
    if (!made) return std::unexpected(made.error());
    state->leaves.insert_or_assign(std::string(host), Leaf{*made, now});
    return *made;
}

namespace {

fs::path marker_path(fs::path cert) { return cert.replace_extension("trusted"); }

// The SHA-256 fingerprint of the certificate on disk, as lower-case hex; none when it is missing or
// does not parse.
std::optional<std::string> fingerprint_on_disk(const fs::path& cert_path) {
    const auto text = read_own_file(cert_path);
    if (!text || !*text) return std::nullopt;
    BioPtr bio(BIO_new_mem_buf((*text)->data(), static_cast<int>((*text)->size())));
    X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    ERR_clear_error();
    if (!cert) return std::nullopt;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int len = 0;
    if (X509_digest(cert.get(), EVP_sha256(), digest.data(), &len) != 1) return std::nullopt;
    return zorv_core::hex::to_lower(std::span<const std::uint8_t>(digest.data(), len));
}

std::string marker_text(std::string_view fingerprint) { return "sha256:" + std::string(fingerprint) + "\n"; }

// "AB:CD:...", as certificate viewers and `openssl x509 -fingerprint` show it.
std::string colon_pairs(std::string_view hex_digits) {
    std::string out;
    for (std::size_t i = 0; i < hex_digits.size(); i += 2) {
        if (i > 0) out.push_back(':');
        for (const char c : hex_digits.substr(i, 2)) out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return out;
}

// One word for a POSIX shell: inside single quotes, each quote closed, escaped and reopened.
std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

} // namespace

TrustStatus trust_status() {
    std::lock_guard held(state_mutex);
    TrustStatus status;
    status.cert_path = paths::mitm_ca_dir() / cert_name;
    const auto fingerprint = fingerprint_on_disk(status.cert_path);
    if (!fingerprint) return status;
    status.fingerprint = colon_pairs(*fingerprint);
    const auto marker = read_own_file(marker_path(status.cert_path));
    status.shown = marker && *marker && **marker == marker_text(*fingerprint);
    return status;
}

bool instructions_due() {
    if (std::getenv("ZORV_SKIP_MITM_TRUST") != nullptr) return false;
    const TrustStatus status = trust_status();
    return status.fingerprint && !status.shown;
}

bool mark_instructions_shown() {
    std::lock_guard held(state_mutex);
    const fs::path cert_path = paths::mitm_ca_dir() / cert_name;
    const auto fingerprint = fingerprint_on_disk(cert_path);
    if (!fingerprint) return false;
    return write_private(marker_path(cert_path), marker_text(*fingerprint)).has_value();
}

TrustCommands trust_commands(const fs::path& cert) {
    const std::string path = shell_quote(cert.string());
    return TrustCommands{
        // World-readable in the store: other users' programs read it through /etc/ssl/certs.
        .system = "sudo install -m 0644 " + path +
                  " /usr/local/share/ca-certificates/zorv-agent-ca.crt && sudo update-ca-certificates",
        .nss = "mkdir -p \"$HOME/.pki/nssdb\" && certutil -d \"sql:$HOME/.pki/nssdb\" -A -t C,, -n 'Zorv Agent CA' -i " +
               path,
        .curl = "curl --cacert " + path,
        .env = "export SSL_CERT_FILE=" + path,
    };
}

void set_clock_for_tests(std::function<std::chrono::steady_clock::time_point()> clock) {
    std::lock_guard held(state_mutex);
    clock_fn = std::move(clock);
}

void reset_for_tests() {
    std::lock_guard held(state_mutex);
    state.reset();
}

} // namespace zorv_app::mitm_ca
