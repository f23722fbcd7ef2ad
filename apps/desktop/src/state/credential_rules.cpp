#include "state/credential_rules.hpp"

namespace zorv_app::state {

bool is_weak_password(const items::PasswordStrength& strength, std::string_view password) {
    return strength.score(strength.truncate_chars(password)) < MIN_PASSWORD_SCORE;
}

} // namespace zorv_app::state
