#include "base/vault_dto.hpp"

namespace zorv_app::dto {

NamedVaultDto to_dto(const zorv_core::session::VaultSummary& summary) {
    return NamedVaultDto{summary.id, summary.name, summary.item_count, summary.is_default, summary.is_active};
}

} // namespace zorv_app::dto
