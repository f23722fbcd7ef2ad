#include "ipc/reply.hpp"

#include <concepts>
#include <ranges>
#include <stdexcept>

#include "base/record.hpp"
#include "zorv/core/msgpack/writer.hpp"
#include "zorv/core/payload/item.hpp"

namespace zorv_app::ipc {

namespace {

namespace mp = zorv_core::msgpack;

void entry(mp::Writer& w, std::string_view key, std::string_view value) {
    w.write_str(key);
    w.write_str(value);
}

// Writes each member a record's `fields` names (record.hpp) after the map header that counts them.
class Members {
public:
    explicit Members(mp::Writer& w) noexcept : w_(w) {}
    template <class V> void field(const char* key, const V& v) {
        w_.write_str(key);
        put(w_, v);
    }

    template <class V> static void put(mp::Writer& w, const V& v);

private:
    mp::Writer& w_;
};

template <record::Described R> void write(mp::Writer& w, const R& r) {
    w.write_map_header(record::count(r));
    Members members(w);
    fields(r, members);
}

template <class V> void Members::put(mp::Writer& w, const V& v) {
    if constexpr (std::same_as<V, bool>) {
        w.write_bool(v);
    } else if constexpr (std::signed_integral<V>) {
        w.write_int(v);
    } else if constexpr (std::unsigned_integral<V>) {
        w.write_uint(v);
    } else if constexpr (record::Text<V>) {
        w.write_str(std::string_view(v));
    } else if constexpr (record::TextList<V>) {
        w.write_array_header(std::ranges::size(v));
        for (const auto& text : v) w.write_str(std::string_view(text));
    } else if constexpr (record::Described<V>) {
        write(w, v);
    } else {
        static_assert(record::DescribedList<V>, "a value the control socket does not carry");
        w.write_array_header(std::ranges::size(v));
        for (const auto& item : v) write(w, item);
    }
}

template <class T>
void list(mp::Writer& w, std::string_view key, const std::vector<T>& values) {
    w.write_str(key);
    w.write_array_header(values.size());
    for (const auto& v : values) write(w, v);
}

void optional_int(mp::Writer& w, std::string_view key, const std::optional<std::int32_t>& v) {
    w.write_str(key);
    if (v) {
        w.write_int(*v);
    } else {
        w.write_nil();
    }
}

// The map header of a variant, then its "kind".
void head(mp::Writer& w, std::size_t size, std::string_view kind) {
    w.write_map_header(size);
    entry(w, "kind", kind);
}

void write(mp::Writer& w, const Response& r) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, response::Pong>) {
                head(w, 4, "pong");
                w.write_str("protocol");
                w.write_uint(v.protocol);
                entry(w, "app_version", v.app_version);
                entry(w, "state", v.unlocked ? "unlocked" : "locked");
            } else if constexpr (std::is_same_v<T, response::Unit>) {
                head(w, 1, "unit");
            } else if constexpr (std::is_same_v<T, response::Meta>) {
                head(w, 2, "meta");
                list(w, "items", v.items);
            } else if constexpr (std::is_same_v<T, response::Detail>) {
                head(w, 2, "detail");
                w.write_str("item");
                write(w, v.item);
            } else if constexpr (std::is_same_v<T, response::CopyOk>) {
                head(w, 2, "copy_ok");
                w.write_str("cleared_after_secs");
                w.write_uint(v.cleared_after_secs);
            } else if constexpr (std::is_same_v<T, response::Served>) {
                head(w, 2, "served");
                w.write_str("key");
                write(w, v.key);
            } else if constexpr (std::is_same_v<T, response::Keys>) {
                head(w, 2, "keys");
                list(w, "keys", v.keys);
            } else if constexpr (std::is_same_v<T, response::InjectStarted>) {
                head(w, 1, "inject_started");
            } else if constexpr (std::is_same_v<T, response::InjectExited>) {
                head(w, 3, "inject_exited");
                optional_int(w, "code", v.code);
                optional_int(w, "signal", v.signal);
            } else if constexpr (std::is_same_v<T, response::Grant>) {
                head(w, 2, "grant");
                w.write_str("grant");
                write(w, v.grant);
            } else if constexpr (std::is_same_v<T, response::Grants>) {
                head(w, 2, "grants");
                list(w, "grants", v.grants);
            } else if constexpr (std::is_same_v<T, response::GrantLog>) {
                head(w, 2, "grant_log");
                list(w, "events", v.events);
            } else if constexpr (std::is_same_v<T, response::NamedVaults>) {
                head(w, 2, "named_vaults");
                list(w, "vaults", v.vaults);
            } else {
                static_assert(std::is_same_v<T, response::NamedVault>);
                head(w, 2, "named_vault");
                w.write_str("vault");
                write(w, v.vault);
            }
        },
        r);
}

std::string_view code_of(const ReplyError& e) {
    if (const auto* ipc = std::get_if<error::IpcError>(&e)) return error::code(*ipc);
    return "unsupported";
}

} // namespace

} // namespace zorv_app::ipc

namespace zorv_app::ipc::listen {

std::expected<zorv_crypto::SecretBytes, EncodeError> encode_reply(const Reply& reply) {
    try {
        zorv_core::msgpack::Writer w;
        w.write_map_header(2);
        w.write_str("result");
        if (reply) {
            w.write_str("ok");
            w.write_str("payload");
            write(w, *reply);
        } else {
            w.write_str("err");
            w.write_str("tag");
            w.write_str(code_of(reply.error()));
        }
        return w.take();
    } catch (const std::length_error&) {
        // Only a list or text past MessagePack's 32-bit lengths gets here.
        return std::unexpected(EncodeError{});
    }
}

} // namespace zorv_app::ipc::listen
