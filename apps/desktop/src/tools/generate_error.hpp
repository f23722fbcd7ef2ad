#pragma once
// The failure of the password generator.

namespace zorv_app::generate {

enum class GenerateError {
    EmptyAlphabet, // nothing left to draw from
};

} // namespace zorv_app::generate
