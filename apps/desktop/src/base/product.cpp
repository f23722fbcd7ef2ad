#include "base/product.hpp"

#if !defined(ZORV_VERSION) || !defined(ZORV_BUNDLE_ID)
#error "the build sets ZORV_VERSION and ZORV_BUNDLE_ID"
#endif

namespace zorv_app::product {

const std::string_view version = ZORV_VERSION;
const std::string_view bundle_identifier = ZORV_BUNDLE_ID;

} // namespace zorv_app::product
