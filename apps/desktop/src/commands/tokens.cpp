// The token workbench's commands. None needs the vault; each answers every outcome inside its result
// and wipes the texts it was given (tokens, keys, headers and payloads) when the answer is built.

#include "commands/register.hpp"
#include "tools/inspect.hpp"
#include "tools/jwt.hpp"

namespace zorv_app::commands {

namespace {

using zorv_crypto::SecretString;

CommandResult inspect_token(Call& call) {
    auto text = call.arg<SecretString>("text");
    if (!text) return std::unexpected(text.error());
    return Result(inspect::to_json(inspect::inspect(text->view())));
}

// The key arguments both JWT commands take, after their texts.
struct KeyArgs {
    SecretString key;
    std::string format;
    bool b64url = false;
};

std::expected<KeyArgs, Rejection> key_args(const Call& call) {
    auto key = call.arg<SecretString>("key");
    if (!key) return std::unexpected(key.error());
    auto format = call.arg<std::string>("keyFormat");
    if (!format) return std::unexpected(format.error());
    auto b64url = call.arg<bool>("secretB64url");
    if (!b64url) return std::unexpected(b64url.error());
    return KeyArgs{std::move(*key), std::move(*format), *b64url};
}

CommandResult verify_jwt(Call& call) {
    auto token = call.arg<SecretString>("token");
    if (!token) return std::unexpected(token.error());
    auto k = key_args(call);
    if (!k) return std::unexpected(k.error());
    const jwt::VerifyOutcome outcome = jwt::verify(token->view(), k->key.view(), k->format, k->b64url);
    ResultJson out = ResultJson::object();
    out["status"] = outcome.status;
    out["algorithm"] = outcome.algorithm;
    return out;
}

CommandResult encode_jwt(Call& call) {
    auto jose = call.arg<SecretString>("jose");
    if (!jose) return std::unexpected(jose.error());
    auto payload = call.arg<SecretString>("payload");
    if (!payload) return std::unexpected(payload.error());
    auto k = key_args(call);
    if (!k) return std::unexpected(k.error());
    const jwt::EncodeOutcome outcome =
        jwt::encode(jose->view(), payload->view(), k->key.view(), k->format, k->b64url);
    ResultJson out = ResultJson::object();
    out["status"] = outcome.status;
    json::put_secret(out["token"], outcome.token.view());
    out["algorithm"] = outcome.algorithm;
    return out;
}

} // namespace

void register_tokens(CommandTable& table) {
    table.add("inspect_token", Mode::Sync, &inspect_token);
    table.add("verify_jwt", Mode::Sync, &verify_jwt);
    table.add("encode_jwt", Mode::Sync, &encode_jwt);
}

} // namespace zorv_app::commands
