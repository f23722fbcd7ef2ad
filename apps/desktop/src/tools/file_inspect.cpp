#include "tools/file_inspect.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>

#include <sodium.h>

#include "zorv/core/hex.hpp"
#include "zorv/core/unique_fd.hpp"
#include "zorv/core/utf8.hpp"

namespace zorv_app::file_inspect {

namespace {

using Bytes = std::span<const std::uint8_t>;

struct Magic {
    std::array<std::uint8_t, 4> bytes;
    std::size_t length;
    std::string_view mime;
};

constexpr std::string_view PNG = "image/png";
constexpr std::string_view PDF = "application/pdf";
constexpr std::string_view ZIP = "application/zip";
constexpr std::string_view ELF = "application/x-elf";
constexpr std::string_view JAVA_CLASS = "application/x-java-class";
constexpr std::string_view MACH = "application/x-mach-binary";
constexpr std::string_view DOSEXEC = "application/x-dosexec";
constexpr std::string_view JSON = "application/json";
constexpr std::string_view TEXT = "text/plain";
constexpr std::string_view UNKNOWN = "UNKNOWN";

constexpr std::array<Magic, 9> MAGICS = {{
    {{0x89, 0x50, 0x4E, 0x47}, 4, PNG},
    {{0x25, 0x50, 0x44, 0x46}, 4, PDF},
    {{0x50, 0x4B, 0x03, 0x04}, 4, ZIP},
    {{0x7F, 0x45, 0x4C, 0x46}, 4, ELF},
    {{0xCA, 0xFE, 0xBA, 0xBE}, 4, JAVA_CLASS},
    {{0xCA, 0xFE, 0xD0, 0x0D}, 4, MACH},
    {{0xCF, 0xFA, 0xED, 0xFE}, 4, MACH},
    {{0xFE, 0xED, 0xFA, 0xCF}, 4, MACH},
    {{0x4D, 0x5A, 0x00, 0x00}, 2, DOSEXEC},
}};

struct Accepted {
    std::string_view mime;
    std::array<std::string_view, 7> extensions; // empty entries end the list
};

// Mach-O binaries and unknown contents have no list: their extension is never judged.
constexpr std::array<Accepted, 8> ACCEPTED = {{
    {PNG, {"png"}},
    {PDF, {"pdf"}},
    {ZIP, {"zip", "jar", "apk", "docx", "xlsx"}},
    {ELF, {"elf", "so", "o"}},
    {JAVA_CLASS, {"class"}},
    {DOSEXEC, {"exe", "dll", "com", "scr", "sys"}},
    {JSON, {"json"}},
    {TEXT, {"txt", "text", "pem", "crt", "cer", "key", "csr"}},
}};

bool begins_with(Bytes bytes, std::string_view text) noexcept {
    if (bytes.size() < text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (bytes[i] != static_cast<std::uint8_t>(text[i])) return false;
    }
    return true;
}

// The last component of the path, trailing slashes ignored; ".." has none.
std::string_view last_component(std::string_view path) noexcept {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == ".." || name == ".") return {};
    return name;
}

} // namespace

std::string_view InspectError::code_text() const noexcept {
    switch (code) {
    case InspectCode::NotFound: return "not_found";
    case InspectCode::PermissionDenied: return "permission_denied";
    case InspectCode::IsDirectory: return "is_directory";
    case InspectCode::Io: break;
    }
    return "io";
}

std::string_view InspectError::message() const noexcept {
    switch (code) {
    case InspectCode::NotFound: return "File not found";
    case InspectCode::PermissionDenied: return "Permission denied";
    case InspectCode::IsDirectory: return "Cannot inspect a directory";
    case InspectCode::Io: break;
    }
    return "Unable to inspect.";
}

InspectError describe_io_error(int err) noexcept {
    switch (err) {
    case ENOENT: return {InspectCode::NotFound};
    case EACCES:
    case EPERM: return {InspectCode::PermissionDenied};
    default: return {InspectCode::Io};
    }
}

std::string declared_ext(std::string_view path) {
    const std::string_view name = last_component(path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    const std::string_view ext = name.substr(dot + 1);
    if (!zorv_core::utf8::is_valid(ext)) return {};
    std::string out(ext);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view inferred_mime(Bytes bytes) noexcept {
    const Magic* best = nullptr;
    for (const Magic& m : MAGICS) {
        if (bytes.size() < m.length) continue;
        if (!std::equal(m.bytes.begin(), m.bytes.begin() + static_cast<std::ptrdiff_t>(m.length), bytes.begin()))
            continue;
        if (!best || m.length > best->length) best = &m;
    }
    if (best) return best->mime;

    std::size_t i = 0;
    while (i < bytes.size() && (bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r' || bytes[i] == ' ')) ++i;
    const Bytes rest = bytes.subspan(i);
    if (begins_with(rest, "BEGIN") || begins_with(rest, "---")) return TEXT;
    if (!rest.empty() && (rest[0] == '{' || rest[0] == '[')) return JSON;
    return UNKNOWN;
}

std::string_view match_status(std::string_view mime, std::string_view ext) noexcept {
    for (const Accepted& a : ACCEPTED) {
        if (a.mime != mime) continue;
        for (std::string_view e : a.extensions) {
            if (!e.empty() && e == ext) return "match";
        }
        return "mismatch";
    }
    return "unknown";
}

double entropy(Bytes bytes) noexcept {
    if (bytes.empty()) return 0;
    std::array<std::size_t, 256> counts{};
    for (std::uint8_t b : bytes) ++counts[b];
    const double n = static_cast<double>(bytes.size());
    double h = 0;
    for (std::size_t count : counts) {
        if (count == 0) continue;
        const double p = static_cast<double>(count) / n;
        h -= p * std::log2(p);
    }
    // Rounding may leave a hair below zero for a single repeated value.
    return h < 0 ? 0 : h;
}

std::string_view entropy_verdict(double bits) noexcept {
    if (bits <= 4.0) return "LOW";
    if (bits <= 7.2) return "MEDIUM";
    return "HIGH";
}

FileReport report(std::string_view path, std::uint64_t size_bytes, Bytes bytes) {
    if (bytes.size() > READ_LIMIT) bytes = bytes.first(READ_LIMIT);
    FileReport r;
    zorv_core::utf8::append_lossy(r.filename, last_component(path));
    r.size_bytes = size_bytes;

    const Bytes magic = bytes.first(std::min(bytes.size(), MAGIC_BYTES));
    for (std::size_t i = 0; i < magic.size(); ++i) {
        if (i > 0) r.magic_hex.push_back(' ');
        r.magic_hex.push_back(zorv_core::hex::upper_digit(magic[i] >> 4));
        r.magic_hex.push_back(zorv_core::hex::upper_digit(magic[i]));
        r.magic_ascii.push_back(magic[i] >= 32 && magic[i] <= 126 ? static_cast<char>(magic[i]) : '.');
    }

    r.inferred_mime = inferred_mime(bytes);
    r.declared_ext = declared_ext(path);
    r.match_status = match_status(r.inferred_mime, r.declared_ext);
    r.entropy = entropy(bytes);
    r.entropy_verdict = entropy_verdict(r.entropy);
    const Bytes preview = bytes.first(std::min(bytes.size(), PREVIEW_BYTES));
    r.preview.assign(preview.begin(), preview.end());
    return r;
}

FileInspection inspect(const std::string& path) {
    // A path with a NUL byte would name a shorter path to the system.
    if (path.find('\0') != std::string::npos) return InspectError{InspectCode::Io};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return describe_io_error(errno);
    if (S_ISDIR(st.st_mode)) return InspectError{InspectCode::IsDirectory};
    if (!S_ISREG(st.st_mode)) return InspectError{InspectCode::Io};

    // Non-blocking and without a controlling terminal: should a pipe or device be swapped in after the
    // check above, the open neither waits for a writer nor adopts a terminal, and the descriptor's own
    // type decides.
    zorv_core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return describe_io_error(errno);
    if (::fstat(fd.get(), &st) != 0) return describe_io_error(errno);
    if (S_ISDIR(st.st_mode)) return InspectError{InspectCode::IsDirectory};
    if (!S_ISREG(st.st_mode)) return InspectError{InspectCode::Io};

    std::array<std::uint8_t, READ_LIMIT> buffer{};
    ssize_t n = 0;
    do {
        n = ::read(fd.get(), buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        const int err = errno;
        sodium_memzero(buffer.data(), buffer.size());
        return describe_io_error(err);
    }
    fd.reset();
    FileReport r = report(path, static_cast<std::uint64_t>(st.st_size),
                          Bytes(buffer.data(), static_cast<std::size_t>(n)));
    sodium_memzero(buffer.data(), buffer.size());
    return r;
}

} // namespace zorv_app::file_inspect
