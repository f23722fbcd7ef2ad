#pragma once
// The failure of the JSON Web Token tools' key parsing.

#include <cstdint>

namespace zorv_app::jwt {

// Why a key text does not give a key.
enum class KeyError : std::uint8_t {
    Json,       // not one JSON object, a member given twice, or a member of the wrong type
    Jwk,        // a key type or curve other than "oct" and "OKP"/"Ed25519", or a required member missing
    Encoding,   // a member or body that does not decode, or a key of the wrong length
    Pem,        // no BEGIN line, line end or END line
    NoEd25519,  // a PEM body without an Ed25519 key
};

} // namespace zorv_app::jwt
