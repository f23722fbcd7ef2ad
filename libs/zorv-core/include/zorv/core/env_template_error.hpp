#pragma once
// The failure of reading an environment-file template.

namespace zorv_core::env_template {

// Any malformed line fails the whole parse, without position or message.
enum class ParseError { Malformed };

} // namespace zorv_core::env_template
