// The password generator's commands. Neither needs a vault or keeps anything: the generated values
// and the text to copy live only in wiped strings and in the answer, which is wiped with the call.

#include <chrono>

#include "commands/decoders.hpp"
#include "commands/register.hpp"
#include "base/dto.hpp"
#include "base/error_map.hpp"
#include "tools/error_map.hpp"
#include "base/json_write.hpp"
#include "tools/generate.hpp"
#include "state/clipboard.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::commands {

namespace {

using state::ClipboardOps;

// The one mode the generator knows; compared byte for byte.
constexpr std::string_view PASSWORD_MODE = "password";

CommandResult generate_secret(Call& call) {
    auto request = call.arg<generate::Request>("request");
    if (!request) return std::unexpected(request.error());
    if (request->mode != PASSWORD_MODE) return std::unexpected(error::IpcError::KindMismatch);
    auto made = generate::passwords(*request, request->count);
    if (!made) return std::unexpected(error::from(made.error()));
    ResultJson out = ResultJson::object();
    out["values"] = json::secret_array(*made);
    return out;
}

// Copies any text the page hands over (a generated value, a plain field value) with the fixed clear
// delay of every copy, not the vault's stored setting.
CommandResult copy_generated(Call& call) {
    return with_inputs<ClipboardOps>(
        call,
        [&call](const ClipboardOps& app, const zorv_crypto::SecretString& value) -> CommandResult {
            auto put = app.put_clipboard(call.app().clipboard(), value, std::chrono::seconds(state::COPY_CLEAR_SECS));
            if (!put) return std::unexpected(put.error());
            return dto::to_json(dto::CopyResultDto{state::COPY_CLEAR_SECS});
        },
        required<zorv_crypto::SecretString>("value"));
}

} // namespace

void register_generator(CommandTable& table) {
    table.add("generate_secret", Mode::Sync, &generate_secret);
    table.add("copy_generated", Mode::Sync, &copy_generated);
}

} // namespace zorv_app::commands
