// The one-time-code commands. Every refusal of the code tools answers "kind_mismatch"; a code job
// that does not complete is an internal failure ("storage"), as any other blocking job's. The key is
// read under the session lock and wiped as soon as the code is made.

#include "commands/register.hpp"
#include "base/dto.hpp"
#include "base/error_map.hpp"
#include "tools/error_map.hpp"
#include "base/json_write.hpp"
#include "runtime/runtime.hpp"
#include "state/reveal.hpp"
#include "tools/totp.hpp"

namespace zorv_app::commands {

namespace {

using state::RevealOps;

// The item is read in the command's task; the code is made on the blocking pool, without a lock.
CommandResult generate_totp(Call& call) {
    return with_inputs<RevealOps>(
        call,
        [&call](const RevealOps& app, const std::string& id) -> CommandResult {
            auto params = app.load_totp(id);
            if (!params) return std::unexpected(params.error());
            const std::int64_t now = totp::now_unix_seconds();
            auto code = runtime::join_blocking(
                call.app().runtime(),
                [&params, now]() -> std::expected<totp::TotpCode, error::IpcError> {
                    auto made = totp::generate(params->secret, now, params->algorithm, params->digits,
                                               params->period);
                    if (!made) return std::unexpected(error::from(made.error()));
                    return std::move(*made);
                },
                error::IpcError::Storage);
            if (!code) return std::unexpected(code.error());
            ResultJson out = ResultJson::object();
            json::put_secret(out["code"], code->code.view());
            out["expires_in"] = code->expires_in;
            out["period"] = code->period;
            return out;
        },
        required<std::string>("itemId"));
}

CommandResult totp_remaining(Call& call) {
    return with_inputs<RevealOps>(
        call, [](const RevealOps& app, const std::string& id) { return result_of(app.totp_remaining(id)); },
        required<std::string>("itemId"));
}

CommandResult copy_totp(Call& call) {
    return with_inputs<RevealOps>(
        call,
        [&call](const RevealOps& app, const std::string& id) -> CommandResult {
            const state::CopyOutcome outcome = app.copy_totp(call.app().clipboard(), id);
            if (!outcome.result) return std::unexpected(outcome.result.error());
            return dto::to_json(dto::CopyResultDto{outcome.cleared_after_secs});
        },
        required<std::string>("itemId"));
}

// Needs no vault and stores nothing.
CommandResult parse_otpauth(Call& call) {
    auto uri = call.arg<zorv_crypto::SecretString>("uri");
    if (!uri) return std::unexpected(uri.error());
    auto parsed = totp::parse_otpauth(uri->view());
    if (!parsed) return std::unexpected(error::from(parsed.error()));
    ResultJson out = ResultJson::object();
    out["issuer"] = parsed->issuer;
    out["account_name"] = parsed->account_name;
    json::put_secret(out["secret"], parsed->secret.view());
    out["algorithm"] = std::string(totp::algorithm_name(parsed->algorithm));
    out["digits"] = parsed->digits;
    out["period"] = parsed->period;
    return out;
}

} // namespace

void register_totp(CommandTable& table) {
    table.add("generate_totp", Mode::Async, &generate_totp);
    table.add("totp_remaining", Mode::Sync, &totp_remaining);
    table.add("copy_totp", Mode::Sync, &copy_totp);
    table.add("parse_otpauth", Mode::Sync, &parse_otpauth);
}

} // namespace zorv_app::commands
