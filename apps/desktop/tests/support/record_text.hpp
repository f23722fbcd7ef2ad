#pragma once
// Reading import records back in tests: a field's value as text, whichever variant holds it.

#include <string>
#include <string_view>

#include "import/record.hpp"

namespace zorv_app::test_support {

inline std::string field_text(const import::ImportRecord& r, std::string_view name) {
    const auto f = r.field(name);
    if (!f) return "<absent>";
    if (const auto* t = f->value.as_text()) return *t;
    if (const auto* s = f->value.as_secret()) return std::string(s->view());
    return "<blob>";
}

} // namespace zorv_app::test_support
