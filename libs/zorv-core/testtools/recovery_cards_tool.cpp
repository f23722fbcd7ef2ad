// Test helper for the recovery-card oracle (tests/test_recovery_cards.py), never installed.
//
//   zorv_recovery_cards_tool split <64 hex digits of secret> <vault hint> <K> <N>
//       prints the N card texts of one split, one per line, share 1 first
//   zorv_recovery_cards_tool decode
//       reads one share text per line from stdin and prints, per line, the 90 hex digits of the
//       decoded record or the name of the error
//   zorv_recovery_cards_tool create <vault path> <password> <K> <N>
//       creates a vault at the floor key-derivation costs (a test-only calibration) and prints its
//       N card texts, one per line
//   zorv_recovery_cards_tool grow <vault path> <password> <duress password> <K> <N> <logins>
//       creates a vault as `create` does, with a duress password, keeps a copy of the new file at
//       <vault path>.before, then adds <logins> logins titled "login 0000" on and saves once, which
//       moves the vault into a larger bucket when they do not fit the first; prints the N card texts
//   zorv_recovery_cards_tool combine
//       reads card texts from stdin, one per line, and prints the 64 hex digits of the secret they
//       combine to, or the name of the error

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <iostream>
#include <string>
#include <string_view>

#include <vector>

#include "zorv/core/create.hpp"
#include "zorv/core/hex.hpp"
#include "zorv/core/recovery/shamir.hpp"
#include "zorv/core/recovery/share_codec.hpp"
#include "zorv/core/recovery/share_record.hpp"

namespace {

int usage() {
    std::fprintf(stderr, "usage: zorv_recovery_cards_tool split <secret-hex> <hint> <K> <N> | decode | "
                         "create <path> <password> <K> <N> | grow <path> <password> <duress> <K> <N> "
                         "<logins> | combine\n");
    return 2;
}

int split(std::string_view hex, const char* hint, const char* k, const char* n) {
    if (hex.size() != 64) return usage();
    zorv_crypto::keys::RecoverySecret secret;
    if (!zorv_core::hex::decode(hex, secret.mutable_bytes(), zorv_core::hex::Case::Any)) return usage();
    const auto threshold = std::strtoul(k, nullptr, 10), total = std::strtoul(n, nullptr, 10);
    if (threshold < 2 || threshold > total || total > 10) return usage();
    const auto shares =
        zorv_core::recovery::split(secret, static_cast<std::uint32_t>(std::strtoul(hint, nullptr, 0)),
                                   static_cast<std::uint8_t>(threshold), static_cast<std::uint8_t>(total));
    for (const auto& text : shares.texts())
        std::cout << text.view() << '\n';
    return 0;
}

int decode() {
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto record = zorv_core::recovery::decode(line);
        if (!record) {
            std::cout << zorv_core::recovery::to_string(record.error()) << '\n';
            continue;
        }
        std::cout << zorv_core::hex::to_lower(record->bytes()) << '\n';
    }
    return 0;
}

void print_hex(std::span<const std::uint8_t> bytes) {
    std::cout << zorv_core::hex::to_lower(bytes) << '\n';
}

// Every measurement "takes" a second: the calibration settles on the floor costs at once.
class FloorProbe final : public zorv_crypto::kdf::CalibrationProbe {
public:
    [[nodiscard]] std::expected<std::uint64_t, zorv_crypto::kdf::KdfError>
    time_derivation(const zorv_crypto::kdf::KdfParams&) override {
        return 1000;
    }
};

// Creates a vault at the floor costs; nothing when K and N are out of bounds or creation fails.
std::optional<zorv_core::save::Created> create_at_floor(zorv_core::storage::Storage& storage, const char* path,
                                                       const char* password, const char* duress, const char* k,
                                                       const char* n) {
    const auto threshold = std::strtoul(k, nullptr, 10), total = std::strtoul(n, nullptr, 10);
    if (threshold < 2 || threshold > total || total > 10) return std::nullopt;
    FloorProbe probe;
    const zorv_core::save::ProbeCalibrator calibrator(probe, 1);
    zorv_core::save::CreateOptions options;
    options.password = zorv_crypto::SecretString(std::string_view(password));
    if (duress != nullptr) options.duress_password = zorv_crypto::SecretString(std::string_view(duress));
    options.threshold = static_cast<std::uint8_t>(threshold);
    options.total = static_cast<std::uint8_t>(total);
    auto created = zorv_core::save::Vault::create(storage, path, std::move(options), calibrator);
    if (!created) {
        std::fprintf(stderr, "creation failed\n");
        return std::nullopt;
    }
    return std::move(*created);
}

int print_cards(const zorv_core::save::Created& created) {
    for (const auto& text : created.shares.texts())
        std::cout << text.view() << '\n';
    return 0;
}

int create(const char* path, const char* password, const char* k, const char* n) {
    zorv_core::storage::FsStorage storage;
    const auto created = create_at_floor(storage, path, password, nullptr, k, n);
    return created ? print_cards(*created) : 1;
}

int grow(const char* path, const char* password, const char* duress, const char* k, const char* n,
         const char* logins) {
    zorv_core::storage::FsStorage storage;
    auto created = create_at_floor(storage, path, password, duress, k, n);
    if (!created) return 1;
    const auto before = storage.read(path);
    if (!before || !storage.write_atomic(std::string(path) + ".before", *before)) return 1;
    auto& session = created->session;
    const auto count = std::strtoul(logins, nullptr, 10);
    for (unsigned long i = 0; i < count; ++i) {
        zorv_core::payload::ItemWire login;
        for (std::size_t b = 0; b < login.id.size(); ++b)
            login.id[b] = static_cast<std::uint8_t>((i >> (8 * (b % 4))) + b);
        login.kind = zorv_core::payload::ItemKind::Login;
        char title[32];
        std::snprintf(title, sizeof title, "login %04lu", i);
        login.title = title;
        zorv_core::payload::Field user, secret, notes;
        user.name = "username";
        user.value = zorv_core::payload::FieldValue::text("user" + std::to_string(i) + "@example.com");
        secret.name = "password";
        secret.value = zorv_core::payload::FieldValue::secret(zorv_crypto::SecretString("pw-" + std::to_string(i)));
        notes.name = "notes";
        notes.value = zorv_core::payload::FieldValue::text(std::string(400, 'x'));
        login.fields = {std::move(user), std::move(secret), std::move(notes)};
        if (!session.upsert_item(std::move(login))) return 1;
    }
    if (auto saved = session.save(storage, path); !saved) {
        std::fprintf(stderr, "save failed\n");
        return 1;
    }
    return print_cards(*created);
}

int combine() {
    std::vector<zorv_core::recovery::ShareRecord> records;
    std::string line;
    while (std::getline(std::cin, line)) {
        auto record = zorv_core::recovery::decode(line);
        if (!record) {
            std::cout << zorv_core::recovery::to_string(record.error()) << '\n';
            return 0;
        }
        records.push_back(std::move(*record));
    }
    const auto shares = zorv_core::recovery::to_shares(records);
    if (!shares) {
        std::cout << zorv_core::recovery::to_string(shares.error()) << '\n';
        return 0;
    }
    const auto secret = zorv_core::recovery::combine(*shares);
    if (!secret) {
        std::cout << zorv_core::recovery::to_string(secret.error()) << '\n';
        return 0;
    }
    print_hex(secret->bytes());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "split" && argc == 6) return split(argv[2], argv[3], argv[4], argv[5]);
    if (mode == "decode" && argc == 2) return decode();
    if (mode == "create" && argc == 6) return create(argv[2], argv[3], argv[4], argv[5]);
    if (mode == "grow" && argc == 8) return grow(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7]);
    if (mode == "combine" && argc == 2) return combine();
    return usage();
}
