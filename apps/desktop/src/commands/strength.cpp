#include "tools/strength.hpp"
#include "commands/register.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::commands {

namespace {

// Needs no vault and keeps nothing: the candidate is wiped as soon as the answer is built.
CommandResult estimate_password_strength(Call& call) {
    auto candidate = call.arg<zorv_crypto::SecretString>("candidate");
    if (!candidate) {
        return std::unexpected(candidate.error());
    }
    const strength::Estimate estimate = strength::estimate(candidate->view());
    ResultJson out = ResultJson::object();
    out["score"] = estimate.score;
    out["crack_display"] = estimate.crack_display;
    return out;
}

} // namespace

void register_strength(CommandTable& table) {
    table.add("estimate_password_strength", Mode::Sync, &estimate_password_strength);
}

} // namespace zorv_app::commands
