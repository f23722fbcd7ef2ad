#include "runtime/product.hpp"

#ifndef ZORV_VERSION
#error "the build sets ZORV_VERSION"
#endif

namespace zorv_app::product {

const std::string_view version = ZORV_VERSION;

} // namespace zorv_app::product
