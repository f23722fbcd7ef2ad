#include "commands/vault_dto.hpp"

#include "commands/json_write.hpp"

namespace zorv_app::dto {

NamedVaultDto to_dto(const zorv_core::session::VaultSummary& summary) {
    return NamedVaultDto{summary.id, summary.name, summary.item_count, summary.is_default, summary.is_active};
}

nlohmann::ordered_json to_json(const VaultStatusDto& s) {
    return json::object({{"vault_exists", s.vault_exists},
                         {"unlocked", s.unlocked},
                         {"biometric_enrolled", s.biometric_enrolled}});
}

nlohmann::ordered_json to_json(const VaultInfoDto& v) {
    return json::object({{"item_count", v.item_count},
                         {"created_at", v.created_at},
                         {"modified_at", v.modified_at},
                         {"schema_version", v.schema_version},
                         {"read_only", v.read_only},
                         {"suggest_password_save", v.suggest_password_save}});
}

nlohmann::ordered_json to_json(const NamedVaultDto& v) {
    return json::object({{"id", v.id},
                         {"name", v.name},
                         {"item_count", v.item_count},
                         {"is_default", v.is_default},
                         {"is_active", v.is_active}});
}

nlohmann::ordered_json to_json(const ShareDto& s) {
    nlohmann::ordered_json j =
        json::object({{"index", s.index}, {"total", s.total}, {"threshold", s.threshold}});
    j["words"] = json::secret_array(s.words);
    json::put_secret(j["checksum_word"], s.checksum_word.view());
    return j;
}

nlohmann::ordered_json to_json(const CreateResponseDto& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["summary"] = to_json(r.summary);
    j["shares"] = json::array(r.shares);
    return j;
}

} // namespace zorv_app::dto
