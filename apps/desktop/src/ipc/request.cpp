#include "ipc/request.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "zorv/core/msgpack/reader.hpp"
#include "zorv/core/payload/item.hpp"

// g++ 12 reports members of the variant alternatives not being built as "maybe uninitialized" when a
// request is moved out of a nested std::expected; the value is fully built on every path that returns.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace zorv_app::ipc {

namespace {

namespace mp = zorv_core::msgpack;
using Bytes = std::span<const std::uint8_t>;
template <class T>
using Result = std::expected<T, DecodeError>;

// Containers that may be open at once while a body is read; the one that would open the 1024th level
// fails, so a request nested 1023 deep (itself included) still decodes.
constexpr std::size_t NESTING_BUDGET = 1023;
constexpr std::size_t MAX_FIELDS = 6;

std::unexpected<DecodeError> fail(std::string_view why) { return std::unexpected(DecodeError{why}); }

// One encoded value, already checked for truncation and nesting while the body was first read,
// with the number of containers open around it (so it is read later under the same budget).
struct Val {
    Bytes bytes;
    std::size_t depth = 0;
};

mp::Reader reader_of(Val v) { return mp::Reader(v.bytes, NESTING_BUDGET - v.depth); }

// The values a record's fields are read from: the pairs of a map, keys undecoded, or the elements of
// an array, in arrival order.
struct Buffer {
    bool is_map = false;
    std::vector<std::pair<Val, Val>> pairs;
    std::vector<Val> elems;
};

// Which integer encodings an operation index may arrive in. The request's own "op" takes every
// unsigned form; nested tags and field positions take a positive fixint, a uint 8 or a uint 64 only.
enum class IndexForms { AnyUnsigned, Narrow };

bool form_allowed(mp::IntForm f, IndexForms forms) {
    switch (f) {
    case mp::IntForm::PositiveFixint:
    case mp::IntForm::Uint8:
    case mp::IntForm::Uint64: return true;
    case mp::IntForm::Uint16:
    case mp::IntForm::Uint32: return forms == IndexForms::AnyUnsigned;
    default: return false;
    }
}

bool equals(Bytes b, std::string_view s) {
    return b.size() == s.size() && (s.empty() || std::memcmp(b.data(), s.data(), s.size()) == 0);
}

std::string to_string(std::string_view s) { return std::string(s); }

// Takes one value of any kind off the reader and gives it as a buffered value.
Result<Val> take_value(mp::Reader& r, Bytes all, std::size_t base_depth) {
    const std::size_t start = r.position();
    const std::size_t depth = base_depth + r.depth();
    if (!r.skip()) return fail("value cut short or nested too deep");
    return Val{all.subspan(start, r.position() - start), depth};
}

// An operation named by its text (str or bin, byte for byte) or by its index.
Result<std::size_t> read_tag(mp::Reader& r, std::span<const std::string_view> names, IndexForms forms) {
    auto fam = r.peek();
    if (!fam) return fail("tag missing");
    if (*fam == mp::Family::Str || *fam == mp::Family::Bin) {
        auto b = r.read_str_or_bin();
        if (!b) return fail("tag cut short");
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (equals(*b, names[i])) return i;
        }
        return fail("unknown operation");
    }
    if (*fam == mp::Family::Integer) {
        auto form = r.peek_int_form();
        if (!form || !form_allowed(*form, forms)) return fail("operation index in a refused form");
        auto v = r.read_unsigned_form();
        if (!v || *v >= names.size()) return fail("operation index out of range");
        return static_cast<std::size_t>(*v);
    }
    return fail("operation of a refused type");
}

// A record tagged by `tag_key`: a map whose tag may stand anywhere among the other keys (which are
// buffered whatever their type, and judged only when the variant's fields are read), or an array
// whose first element is the tag.
Result<std::pair<std::size_t, Buffer>> read_tagged(mp::Reader& r, Bytes all, std::size_t base_depth,
                                                   std::string_view tag_key,
                                                   std::span<const std::string_view> names, IndexForms forms) {
    auto fam = r.peek();
    if (!fam) return fail("empty body");
    Buffer buf;
    std::optional<std::size_t> tag;
    if (*fam == mp::Family::Map) {
        buf.is_map = true;
        auto n = r.enter_map();
        if (!n) return fail("map header");
        for (std::uint32_t i = 0; i < *n; ++i) {
            const std::size_t key_start = r.position();
            const std::size_t key_depth = base_depth + r.depth();
            auto kf = r.peek();
            if (!kf) return fail("key cut short");
            if (*kf == mp::Family::Str || *kf == mp::Family::Bin) {
                auto k = r.read_str_or_bin();
                if (!k) return fail("key cut short");
                if (equals(*k, tag_key)) {
                    if (tag) return fail("tag given twice");
                    auto t = read_tag(r, names, forms);
                    if (!t) return std::unexpected(t.error());
                    tag = *t;
                    continue;
                }
            } else if (!r.skip()) {
                return fail("key cut short");
            }
            Val key{all.subspan(key_start, r.position() - key_start), key_depth};
            auto value = take_value(r, all, base_depth);
            if (!value) return std::unexpected(value.error());
            buf.pairs.emplace_back(key, *value);
        }
        r.leave();
    } else if (*fam == mp::Family::Array) {
        auto n = r.enter_array();
        if (!n) return fail("array header");
        if (*n == 0) return fail("tag missing");
        auto t = read_tag(r, names, forms);
        if (!t) return std::unexpected(t.error());
        tag = *t;
        for (std::uint32_t i = 1; i < *n; ++i) {
            auto value = take_value(r, all, base_depth);
            if (!value) return std::unexpected(value.error());
            buf.elems.push_back(*value);
        }
        r.leave();
    } else {
        return fail("neither map nor array");
    }
    if (!tag) return fail("tag missing");
    return std::pair{*tag, std::move(buf)};
}

Result<std::pair<std::size_t, Buffer>> read_tagged(Val v, std::string_view tag_key,
                                                   std::span<const std::string_view> names) {
    auto r = reader_of(v);
    return read_tagged(r, v.bytes, v.depth, tag_key, names, IndexForms::Narrow);
}

// An untagged record: every key of its map is buffered, or every element of its array.
Result<Buffer> read_untagged(Val v) {
    auto r = reader_of(v);
    auto fam = r.peek();
    if (!fam) return fail("record missing");
    Buffer buf;
    if (*fam == mp::Family::Map) {
        buf.is_map = true;
        auto n = r.enter_map();
        if (!n) return fail("map header");
        for (std::uint32_t i = 0; i < *n; ++i) {
            auto key = take_value(r, v.bytes, v.depth);
            if (!key) return std::unexpected(key.error());
            auto value = take_value(r, v.bytes, v.depth);
            if (!value) return std::unexpected(value.error());
            buf.pairs.emplace_back(*key, *value);
        }
    } else if (*fam == mp::Family::Array) {
        auto n = r.enter_array();
        if (!n) return fail("array header");
        for (std::uint32_t i = 0; i < *n; ++i) {
            auto value = take_value(r, v.bytes, v.depth);
            if (!value) return std::unexpected(value.error());
            buf.elems.push_back(*value);
        }
    } else {
        return fail("record of a refused type");
    }
    return buf;
}

// The buffered values of a record's fields, by field position.
using Slots = std::array<std::optional<Val>, MAX_FIELDS>;

// Assigns the buffer to the fields named. A map key names a field by its text or by its position (a
// positive fixint, uint 8 or uint 64); a key naming nothing is dropped with its value; a key of any
// other type, or a field given twice, fails. An array gives the fields in order: it needs at least
// `positional_min` elements and no more than there are fields. A record without fields drops every
// map entry unread.
Result<Slots> assign(const Buffer& buf, std::span<const std::string_view> names, std::size_t positional_min) {
    Slots slots;
    if (!buf.is_map) {
        if (buf.elems.size() < positional_min) return fail("too few elements");
        if (buf.elems.size() > names.size()) return fail("too many elements");
        for (std::size_t i = 0; i < buf.elems.size(); ++i) slots[i] = buf.elems[i];
        return slots;
    }
    if (names.empty()) return slots;
    for (const auto& [key, value] : buf.pairs) {
        auto r = reader_of(key);
        auto fam = r.peek();
        if (!fam) return fail("key cut short");
        std::optional<std::size_t> field;
        if (*fam == mp::Family::Str || *fam == mp::Family::Bin) {
            auto k = r.read_str_or_bin();
            if (!k) return fail("key cut short");
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (equals(*k, names[i])) field = i;
            }
        } else if (*fam == mp::Family::Integer) {
            auto form = r.peek_int_form();
            if (!form || !form_allowed(*form, IndexForms::Narrow)) return fail("key in a refused integer form");
            auto idx = r.read_unsigned_form();
            if (!idx) return fail("key cut short");
            if (*idx < names.size()) field = static_cast<std::size_t>(*idx);
        } else {
            return fail("key of a refused type");
        }
        if (!field) continue;
        if (slots[*field]) return fail("field given twice");
        slots[*field] = value;
    }
    return slots;
}

Result<Val> required(const Slots& s, std::size_t i) {
    if (!s[i]) return fail("required field missing");
    return *s[i];
}

// ---- values by field type ----

Result<std::string_view> text_view(mp::Reader& r) {
    auto t = r.read_text();
    if (!t) return fail("not a UTF-8 text");
    return *t;
}

Result<std::string> text(Val v) {
    auto r = reader_of(v);
    auto t = text_view(r);
    if (!t) return std::unexpected(t.error());
    return to_string(*t);
}

Result<zorv_crypto::SecretString> secret_text(Val v) {
    auto r = reader_of(v);
    auto t = text_view(r);
    if (!t) return std::unexpected(t.error());
    return zorv_crypto::SecretString(*t);
}

// nil is absent; otherwise a text.
Result<std::optional<std::string>> nullable_text(Val v) {
    auto r = reader_of(v);
    if (r.consume_nil()) return std::optional<std::string>{};
    auto t = text_view(r);
    if (!t) return std::unexpected(t.error());
    return std::optional<std::string>(to_string(*t));
}

// A field that may be left out (then empty) but is never nil.
Result<std::string> defaulted_text(const Slots& s, std::size_t i) {
    if (!s[i]) return std::string();
    return text(*s[i]);
}

Result<std::uint32_t> u32(Val v) {
    auto r = reader_of(v);
    auto n = r.read_u64();
    if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return fail("not an unsigned 32-bit integer");
    return static_cast<std::uint32_t>(*n);
}

Result<std::int64_t> i64(Val v) {
    auto r = reader_of(v);
    auto n = r.read_i64();
    if (!n) return fail("not a signed 64-bit integer");
    return *n;
}

Result<bool> boolean(Val v) {
    auto r = reader_of(v);
    auto b = r.read_bool();
    if (!b) return fail("not a boolean");
    return *b;
}

// The elements of an array value, each as a buffered value.
Result<std::vector<Val>> elements(Val v) {
    auto r = reader_of(v);
    auto fam = r.peek();
    if (!fam || *fam != mp::Family::Array) return fail("not an array");
    auto n = r.enter_array();
    if (!n) return fail("array header");
    std::vector<Val> out;
    for (std::uint32_t i = 0; i < *n; ++i) {
        auto e = take_value(r, v.bytes, v.depth);
        if (!e) return std::unexpected(e.error());
        out.push_back(*e);
    }
    return out;
}

Result<std::vector<std::string>> text_list(Val v) {
    auto elems = elements(v);
    if (!elems) return std::unexpected(elems.error());
    std::vector<std::string> out;
    for (const auto& e : *elems) {
        auto t = text(e);
        if (!t) return std::unexpected(t.error());
        out.push_back(std::move(*t));
    }
    return out;
}

// ---- nested records ----

#define ZORV_TRY(var, expr)                                                                                     \
    auto var = (expr);                                                                                          \
    if (!var) return std::unexpected(var.error())

constexpr std::array<std::string_view, 5> AGENT_OPS{"list", "serve", "import", "revoke", "flush"};
constexpr std::array<std::string_view, 2> SERVE_FIELDS{"id", "ttl_secs"};
constexpr std::array<std::string_view, 3> IMPORT_FIELDS{"title", "key_bytes", "ttl_secs"};
constexpr std::array<std::string_view, 1> FINGERPRINT_FIELDS{"fingerprint"};
constexpr std::array<std::string_view, 0> NO_FIELDS{};

Result<zorv_crypto::SecretBytes> key_bytes(Val v) {
    ZORV_TRY(elems, elements(v));
    zorv_crypto::SecretBytes out;
    for (const auto& e : *elems) {
        auto r = reader_of(e);
        auto n = r.read_u64();
        if (!n || *n > 255) return fail("key byte out of range");
        out.push_back(static_cast<std::uint8_t>(*n));
    }
    return out;
}

Result<AgentOp> agent_op_of(Val v) {
    ZORV_TRY(tagged, read_tagged(v, "op", AGENT_OPS));
    const auto& [index, buf] = *tagged;
    switch (index) {
    case 0:
    case 4: {
        ZORV_TRY(s, assign(buf, NO_FIELDS, 0));
        if (index == 0) return AgentOp{agent_op::List{}};
        return AgentOp{agent_op::Flush{}};
    }
    case 1: {
        ZORV_TRY(s, assign(buf, SERVE_FIELDS, SERVE_FIELDS.size()));
        ZORV_TRY(id_v, required(*s, 0));
        ZORV_TRY(ttl_v, required(*s, 1));
        ZORV_TRY(id, text(*id_v));
        ZORV_TRY(ttl, u32(*ttl_v));
        return AgentOp{agent_op::Serve{std::move(*id), *ttl}};
    }
    case 2: {
        ZORV_TRY(s, assign(buf, IMPORT_FIELDS, IMPORT_FIELDS.size()));
        ZORV_TRY(title_v, required(*s, 0));
        ZORV_TRY(bytes_v, required(*s, 1));
        ZORV_TRY(ttl_v, required(*s, 2));
        ZORV_TRY(title, text(*title_v));
        ZORV_TRY(bytes, key_bytes(*bytes_v));
        ZORV_TRY(ttl, u32(*ttl_v));
        return AgentOp{agent_op::Import{std::move(*title), std::move(*bytes), *ttl}};
    }
    default: {
        ZORV_TRY(s, assign(buf, FINGERPRINT_FIELDS, 1));
        ZORV_TRY(fp_v, required(*s, 0));
        ZORV_TRY(fp, text(*fp_v));
        return AgentOp{agent_op::Revoke{std::move(*fp)}};
    }
    }
}

constexpr std::array<std::string_view, 5> GRANT_OPS{"mint", "use", "revoke", "list", "log"};
constexpr std::array<std::string_view, 6> MINT_FIELDS{"id", "field", "ttl_secs", "run_id", "service", "alias"};
constexpr std::array<std::string_view, 1> HANDLE_FIELDS{"handle"};
constexpr std::array<std::string_view, 2> REVOKE_FIELDS{"handle", "reason"};

Result<GrantOp> grant_op_of(Val v) {
    ZORV_TRY(tagged, read_tagged(v, "op", GRANT_OPS));
    const auto& [index, buf] = *tagged;
    switch (index) {
    case 0: {
        ZORV_TRY(s, assign(buf, MINT_FIELDS, 2));
        grant_op::Mint m;
        ZORV_TRY(id_v, required(*s, 0));
        ZORV_TRY(field_v, required(*s, 1));
        ZORV_TRY(id, text(*id_v));
        ZORV_TRY(field, text(*field_v));
        m.id = std::move(*id);
        m.field = std::move(*field);
        if ((*s)[2]) {
            auto r = reader_of(*(*s)[2]);
            if (!r.consume_nil()) {
                ZORV_TRY(ttl, u32(*(*s)[2]));
                m.ttl_secs = *ttl;
            }
        }
        ZORV_TRY(run_id, defaulted_text(*s, 3));
        ZORV_TRY(service, defaulted_text(*s, 4));
        ZORV_TRY(alias, defaulted_text(*s, 5));
        m.run_id = std::move(*run_id);
        m.service = std::move(*service);
        m.alias = std::move(*alias);
        return GrantOp{std::move(m)};
    }
    case 1: {
        ZORV_TRY(s, assign(buf, HANDLE_FIELDS, 1));
        ZORV_TRY(h_v, required(*s, 0));
        ZORV_TRY(h, text(*h_v));
        return GrantOp{grant_op::Use{std::move(*h)}};
    }
    case 2: {
        ZORV_TRY(s, assign(buf, REVOKE_FIELDS, 1));
        ZORV_TRY(h_v, required(*s, 0));
        ZORV_TRY(h, text(*h_v));
        ZORV_TRY(reason, defaulted_text(*s, 1));
        return GrantOp{grant_op::Revoke{std::move(*h), std::move(*reason)}};
    }
    default: {
        ZORV_TRY(s, assign(buf, NO_FIELDS, 0));
        if (index == 3) return GrantOp{grant_op::List{}};
        return GrantOp{grant_op::Log{}};
    }
    }
}

constexpr std::array<std::string_view, 4> VAULT_OPS{"list", "select", "create", "rename"};
constexpr std::array<std::string_view, 1> NAME_FIELDS{"name"};
constexpr std::array<std::string_view, 2> RENAME_FIELDS{"name", "new_name"};

Result<VaultOp> vault_op_of(Val v) {
    ZORV_TRY(tagged, read_tagged(v, "op", VAULT_OPS));
    const auto& [index, buf] = *tagged;
    if (index == 0) {
        ZORV_TRY(s, assign(buf, NO_FIELDS, 0));
        return VaultOp{vault_op::List{}};
    }
    if (index == 3) {
        ZORV_TRY(s, assign(buf, RENAME_FIELDS, 2));
        ZORV_TRY(n_v, required(*s, 0));
        ZORV_TRY(nn_v, required(*s, 1));
        ZORV_TRY(n, text(*n_v));
        ZORV_TRY(nn, text(*nn_v));
        return VaultOp{vault_op::Rename{std::move(*n), std::move(*nn)}};
    }
    ZORV_TRY(s, assign(buf, NAME_FIELDS, 1));
    ZORV_TRY(n_v, required(*s, 0));
    ZORV_TRY(n, text(*n_v));
    if (index == 1) return VaultOp{vault_op::Select{std::move(*n)}};
    return VaultOp{vault_op::Create{std::move(*n)}};
}

constexpr std::array<std::string_view, 6> INJECT_FIELDS{"template", "argv", "cwd", "env", "item", "branch"};

Result<std::vector<EnvPair>> env_pairs(Val v) {
    ZORV_TRY(elems, elements(v));
    std::vector<EnvPair> out;
    for (const auto& e : *elems) {
        ZORV_TRY(pair, elements(e));
        if (pair->size() != 2) return fail("environment entry is not a pair");
        ZORV_TRY(name, text((*pair)[0]));
        ZORV_TRY(value, secret_text((*pair)[1]));
        out.push_back(EnvPair{std::move(*name), std::move(*value)});
    }
    return out;
}

Result<InjectSpec> inject_spec_of(Val v) {
    ZORV_TRY(buf, read_untagged(v));
    ZORV_TRY(s, assign(*buf, INJECT_FIELDS, 4));
    ZORV_TRY(t_v, required(*s, 0));
    ZORV_TRY(argv_v, required(*s, 1));
    ZORV_TRY(cwd_v, required(*s, 2));
    ZORV_TRY(env_v, required(*s, 3));
    InjectSpec spec;
    ZORV_TRY(t, text(*t_v));
    ZORV_TRY(argv, text_list(*argv_v));
    ZORV_TRY(cwd, text(*cwd_v));
    ZORV_TRY(env, env_pairs(*env_v));
    ZORV_TRY(item, defaulted_text(*s, 4));
    ZORV_TRY(branch, defaulted_text(*s, 5));
    spec.template_text = std::move(*t);
    spec.argv = std::move(*argv);
    spec.cwd = std::move(*cwd);
    spec.env = std::move(*env);
    spec.item = std::move(*item);
    spec.branch = std::move(*branch);
    return spec;
}

// ---- item drafts ----

constexpr std::array<std::string_view, 14> KIND_KEYS{
    "login", "api_key", "ssh_key", "gpg_key", "note",     "two_factor_codes", "env",
    "credit_card", "database", "email_smtp", "vpn", "registry", "wifi", "authenticator"};
constexpr std::array<std::string_view, 5> DRAFT_FIELDS{"kind", "title", "tags", "fields", "expires_at"};
constexpr std::array<std::string_view, 3> FIELD_KINDS{"text", "secret", "blob"};
constexpr std::array<std::string_view, 3> TEXT_FIELDS{"name", "value", "branch"};
constexpr std::array<std::string_view, 6> SECRET_FIELDS{"name", "value", "keep",
                                                        "branch", "keep_from", "keep_from_branch"};
constexpr std::array<std::string_view, 2> BLOB_FIELDS{"name", "branch"};

Result<items::FieldDraftDto> field_draft_of(Val v) {
    ZORV_TRY(tagged, read_tagged(v, "kind", FIELD_KINDS));
    const auto& [index, buf] = *tagged;
    if (index == 0) {
        ZORV_TRY(s, assign(buf, TEXT_FIELDS, 2));
        ZORV_TRY(n_v, required(*s, 0));
        ZORV_TRY(val_v, required(*s, 1));
        ZORV_TRY(n, text(*n_v));
        ZORV_TRY(val, text(*val_v));
        ZORV_TRY(branch, defaulted_text(*s, 2));
        return items::FieldDraftDto{items::TextFieldDraft{std::move(*n), std::move(*val), std::move(*branch)}};
    }
    if (index == 1) {
        ZORV_TRY(s, assign(buf, SECRET_FIELDS, 1));
        ZORV_TRY(n_v, required(*s, 0));
        items::SecretFieldDraft d;
        ZORV_TRY(n, text(*n_v));
        d.name = std::move(*n);
        if ((*s)[1]) {
            auto r = reader_of(*(*s)[1]);
            if (!r.consume_nil()) {
                ZORV_TRY(val, secret_text(*(*s)[1]));
                d.value = std::move(*val);
            }
        }
        if ((*s)[2]) {
            ZORV_TRY(keep, boolean(*(*s)[2]));
            d.keep = *keep;
        }
        ZORV_TRY(branch, defaulted_text(*s, 3));
        ZORV_TRY(keep_from, defaulted_text(*s, 4));
        ZORV_TRY(keep_from_branch, defaulted_text(*s, 5));
        d.branch = std::move(*branch);
        d.keep_from = std::move(*keep_from);
        d.keep_from_branch = std::move(*keep_from_branch);
        return items::FieldDraftDto{std::move(d)};
    }
    ZORV_TRY(s, assign(buf, BLOB_FIELDS, 1));
    ZORV_TRY(n_v, required(*s, 0));
    ZORV_TRY(n, text(*n_v));
    // A blob draft carries no value; the item build refuses it.
    items::BlobFieldDraft blob;
    blob.name = std::move(*n);
    return items::FieldDraftDto{std::move(blob)};
}

Result<items::ItemDraftDto> item_draft_of(Val v) {
    ZORV_TRY(buf, read_untagged(v));
    ZORV_TRY(s, assign(*buf, DRAFT_FIELDS, 4));
    ZORV_TRY(kind_v, required(*s, 0));
    ZORV_TRY(title_v, required(*s, 1));
    ZORV_TRY(tags_v, required(*s, 2));
    ZORV_TRY(fields_v, required(*s, 3));
    items::ItemDraftDto d;
    {
        auto r = reader_of(*kind_v);
        ZORV_TRY(kind, read_tag(r, KIND_KEYS, IndexForms::Narrow));
        d.kind = static_cast<zorv_core::payload::ItemKind>(*kind);
    }
    ZORV_TRY(title, text(*title_v));
    ZORV_TRY(tags, text_list(*tags_v));
    ZORV_TRY(field_vals, elements(*fields_v));
    d.title = std::move(*title);
    d.tags = std::move(*tags);
    for (const auto& f : *field_vals) {
        ZORV_TRY(field, field_draft_of(f));
        d.fields.push_back(std::move(*field));
    }
    if ((*s)[4]) {
        ZORV_TRY(expires, i64(*(*s)[4]));
        d.expires_at = *expires;
    }
    return d;
}

// ---- requests ----

constexpr std::array<std::string_view, 13> REQUEST_OPS{"ping",   "unlock", "lock",     "item_meta", "item_detail",
                                                       "upsert", "delete", "copy",     "shutdown",  "agent",
                                                       "inject", "grant",  "vault"};
constexpr std::array<std::string_view, 1> PING_FIELDS{"protocol"};
constexpr std::array<std::string_view, 1> PASSWORD_FIELDS{"password"};
constexpr std::array<std::string_view, 3> META_FIELDS{"query", "kind", "tag"};
constexpr std::array<std::string_view, 1> ID_FIELDS{"id"};
constexpr std::array<std::string_view, 2> UPSERT_FIELDS{"id", "item"};
constexpr std::array<std::string_view, 2> COPY_FIELDS{"id", "field"};
constexpr std::array<std::string_view, 1> AGENT_FIELDS{"agent"};
constexpr std::array<std::string_view, 1> SPEC_FIELDS{"spec"};
constexpr std::array<std::string_view, 1> GRANT_FIELDS{"grant"};
constexpr std::array<std::string_view, 1> VAULT_FIELDS{"vault"};

// A request whose only field is a nested record or a text.
template <class Op, class Value, std::size_t N>
Result<Request> single(const Buffer& buf, const std::array<std::string_view, N>& names,
                       Result<Value> (*read)(Val)) {
    ZORV_TRY(s, assign(buf, names, 1));
    ZORV_TRY(v, required(*s, 0));
    ZORV_TRY(value, read(*v));
    return Request{Op{std::move(*value)}};
}

Result<Request> request_of(std::size_t index, const Buffer& buf) {
    switch (index) {
    case 0: {
        ZORV_TRY(s, assign(buf, PING_FIELDS, 1));
        ZORV_TRY(v, required(*s, 0));
        ZORV_TRY(protocol, u32(*v));
        return Request{request::Ping{*protocol}};
    }
    case 1: return single<request::Unlock>(buf, PASSWORD_FIELDS, &secret_text);
    case 2:
    case 8: {
        ZORV_TRY(s, assign(buf, NO_FIELDS, 0));
        if (index == 2) return Request{request::Lock{}};
        return Request{request::Shutdown{}};
    }
    case 3: {
        ZORV_TRY(s, assign(buf, META_FIELDS, META_FIELDS.size()));
        request::ItemMeta m;
        std::optional<std::string>* outs[] = {&m.query, &m.kind, &m.tag};
        for (std::size_t i = 0; i < 3; ++i) {
            if (!(*s)[i]) continue;
            ZORV_TRY(t, nullable_text(*(*s)[i]));
            *outs[i] = std::move(*t);
        }
        return Request{std::move(m)};
    }
    case 4: return single<request::ItemDetail>(buf, ID_FIELDS, &text);
    case 5: {
        ZORV_TRY(s, assign(buf, UPSERT_FIELDS, UPSERT_FIELDS.size()));
        request::Upsert u;
        if ((*s)[0]) {
            ZORV_TRY(id, nullable_text(*(*s)[0]));
            u.id = std::move(*id);
        }
        ZORV_TRY(item_v, required(*s, 1));
        ZORV_TRY(item, item_draft_of(*item_v));
        u.item = std::move(*item);
        return Request{std::move(u)};
    }
    case 6: return single<request::Delete>(buf, ID_FIELDS, &text);
    case 7: {
        ZORV_TRY(s, assign(buf, COPY_FIELDS, COPY_FIELDS.size()));
        ZORV_TRY(id_v, required(*s, 0));
        ZORV_TRY(id, text(*id_v));
        request::Copy c{std::move(*id), std::nullopt};
        if ((*s)[1]) {
            ZORV_TRY(field, nullable_text(*(*s)[1]));
            c.field = std::move(*field);
        }
        return Request{std::move(c)};
    }
    case 9: return single<request::Agent>(buf, AGENT_FIELDS, &agent_op_of);
    case 10: return single<request::Inject>(buf, SPEC_FIELDS, &inject_spec_of);
    case 11: return single<request::Grant>(buf, GRANT_FIELDS, &grant_op_of);
    default: return single<request::Vault>(buf, VAULT_FIELDS, &vault_op_of);
    }
}

constexpr std::array<std::string_view, 1> CTL_OPS{"signal"};
constexpr std::array<std::string_view, 1> SIGNAL_FIELDS{"signo"};

} // namespace

std::expected<Request, DecodeError> Request::decode(std::span<const std::uint8_t> body) {
    mp::Reader r(body, NESTING_BUDGET);
    ZORV_TRY(tagged, read_tagged(r, body, 0, "op", REQUEST_OPS, IndexForms::AnyUnsigned));
    return request_of(tagged->first, tagged->second);
}

std::expected<InjectCtl, DecodeError> InjectCtl::decode(std::span<const std::uint8_t> body) {
    mp::Reader r(body, NESTING_BUDGET);
    ZORV_TRY(tagged, read_tagged(r, body, 0, "op", CTL_OPS, IndexForms::AnyUnsigned));
    ZORV_TRY(s, assign(tagged->second, SIGNAL_FIELDS, 1));
    ZORV_TRY(v, required(*s, 0));
    auto rv = reader_of(*v);
    auto signo = rv.read_int<std::int32_t>();
    if (!signo) return fail("signal number out of range");
    return InjectCtl{Signal{*signo}};
}

std::expected<Tagged, DecodeError> Tagged::decode(std::span<const std::uint8_t> body) {
    mp::Reader r(body, NESTING_BUDGET);
    auto fam = r.peek();
    if (!fam) return fail("empty body");
    if (*fam == mp::Family::Array) {
        auto n = r.enter_array();
        if (!n || *n != 1) return fail("not a one-element array");
        ZORV_TRY(op, text_view(r));
        return Tagged{to_string(*op)};
    }
    if (*fam != mp::Family::Map) return fail("neither map nor array");
    auto n = r.enter_map();
    if (!n) return fail("map header");
    std::optional<std::string> op;
    for (std::uint32_t i = 0; i < *n; ++i) {
        auto kf = r.peek();
        if (!kf) return fail("key cut short");
        bool is_op = false;
        if (*kf == mp::Family::Str || *kf == mp::Family::Bin) {
            auto k = r.read_str_or_bin();
            if (!k) return fail("key cut short");
            is_op = equals(*k, "op");
        } else if (*kf == mp::Family::Integer) {
            auto k = r.read_unsigned_form();
            if (!k) return fail("key of a refused type");
            is_op = *k == 0;
        } else {
            return fail("key of a refused type");
        }
        if (!is_op) {
            if (!r.skip()) return fail("value cut short");
            continue;
        }
        if (op) return fail("operation given twice");
        ZORV_TRY(t, text_view(r));
        op = to_string(*t);
    }
    if (!op) return fail("operation missing");
    return Tagged{std::move(*op)};
}

} // namespace zorv_app::ipc
