#pragma once
// What an operation of the state answers its caller: the value, or the application's error.

#include <expected>

#include "base/error.hpp"

namespace zorv_app::state {

template <class T> using Answer = std::expected<T, error::IpcError>;

} // namespace zorv_app::state
