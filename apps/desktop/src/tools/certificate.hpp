#pragma once
// The certificate reader: a small DER walker of our own that takes from one X.509 certificate the
// fields the token inspector shows. It checks no signature, chain, date or extension meaning; any
// structural problem makes the whole certificate unreadable. Every length is checked against the
// bytes left before it is used, and only the definite length forms of 1 to 4 bytes are read.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zorv_app::inspect {

using Bytes = std::span<const std::uint8_t>;

// The bytes still to be read.
struct Cursor {
    Bytes rest;
    [[nodiscard]] bool empty() const noexcept { return rest.empty(); }
};

// One DER element: its tag byte and its content.
struct Element {
    std::uint8_t tag = 0;
    Bytes content;
};

// Takes one element off the front of the cursor (single-byte tags; lengths below 0x80, or 0x81 to
// 0x84 followed by that many big-endian length bytes); none, and the cursor unmoved, when it does not
// fit in what is left.
[[nodiscard]] std::optional<Element> read_element(Cursor& c) noexcept;
// The same, for an expected tag: an element with another tag is still consumed, but gives none.
[[nodiscard]] std::optional<Bytes> read_tagged(Cursor& c, std::uint8_t tag) noexcept;

// What the inspector shows of a certificate.
struct CertificateFields {
    std::string subject;
    std::string issuer;
    std::string serial; // upper-case hexadecimal, one leading zero byte of a longer integer left out
    std::string not_before; // YYYY-MM-DDTHH:MM:SSZ
    std::string not_after;
    std::string key_alg;
    std::string sig_alg;
    std::uint32_t san_count = 0;

    friend bool operator==(const CertificateFields&, const CertificateFields&) = default;
};

[[nodiscard]] std::optional<CertificateFields> read_certificate(Bytes der);

// A Name as "CN=…, O=…" in encoding order; none for a malformed or empty Name.
[[nodiscard]] std::optional<std::string> render_name(Cursor& c);
// A UTCTime or GeneralizedTime ending in "Z" as YYYY-MM-DDTHH:MM:SSZ (fractions dropped).
[[nodiscard]] std::optional<std::string> render_time(Cursor& c);
// The name of an algorithm by its OID content bytes; `parameters` (what follows the OID in its
// AlgorithmIdentifier) gives the curve of an elliptic-curve key. Unknown OIDs in dotted form.
[[nodiscard]] std::string algorithm_name(Bytes oid, Bytes parameters);
// "P-256", "P-384" or "P-521" for parameters that begin with that curve's OID.
[[nodiscard]] std::optional<std::string> curve_name(Bytes parameters);
// The entries of the subject-alternative-name extension in the content of the [3] extensions
// element; 0 when there is none or it is unreadable.
[[nodiscard]] std::uint32_t count_san_entries(Bytes extensions);
// The dotted form of OID content bytes.
[[nodiscard]] std::string dotted_oid(Bytes oid);

} // namespace zorv_app::inspect
