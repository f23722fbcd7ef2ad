#include "commands/vault_dto.hpp"

#include "commands/json_write.hpp"

namespace zorv_app::dto {

NamedVaultDto to_dto(const zorv_core::session::VaultSummary& summary) {
    return NamedVaultDto{summary.id, summary.name, summary.item_count, summary.is_default, summary.is_active};
}

nlohmann::ordered_json to_json(const VaultStatusDto& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["vault_exists"] = s.vault_exists;
    j["unlocked"] = s.unlocked;
    j["biometric_enrolled"] = s.biometric_enrolled;
    return j;
}

nlohmann::ordered_json to_json(const VaultInfoDto& v) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["item_count"] = v.item_count;
    j["created_at"] = v.created_at;
    j["modified_at"] = v.modified_at;
    j["schema_version"] = v.schema_version;
    j["read_only"] = v.read_only;
    j["suggest_password_save"] = v.suggest_password_save;
    return j;
}

nlohmann::ordered_json to_json(const NamedVaultDto& v) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = v.id;
    j["name"] = v.name;
    j["item_count"] = v.item_count;
    j["is_default"] = v.is_default;
    j["is_active"] = v.is_active;
    return j;
}

nlohmann::ordered_json to_json(const ShareDto& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["index"] = s.index;
    j["total"] = s.total;
    j["threshold"] = s.threshold;
    j["words"] = json::array(s.words, [](const zorv_crypto::SecretString& w) { return w.view(); });
    j["checksum_word"] = s.checksum_word.view();
    return j;
}

nlohmann::ordered_json to_json(const CreateResponseDto& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["summary"] = to_json(r.summary);
    j["shares"] = json::array(r.shares);
    return j;
}

} // namespace zorv_app::dto
