#pragma once
// A TLS server context for a stand-in upstream: the local CA's leaf for a host, as the proxy's own
// leaves present, but giving session tickets as real servers do (the proxy's leaves give none).

#include <memory>
#include <string_view>

#include <openssl/ssl.h>

#include "proxy/mitm_ca.hpp"

namespace zorv_app::test {

// None when the local CA cannot make the leaf. Connections that share the context can resume each
// other's sessions.
inline std::shared_ptr<SSL_CTX> upstream_server_config(std::string_view host) {
    const auto leaf = zorv_app::mitm_ca::server_config_for(host);
    if (!leaf) return nullptr;
    std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    if (!ctx || SSL_CTX_use_certificate(ctx.get(), SSL_CTX_get0_certificate(leaf->get())) != 1 ||
        SSL_CTX_use_PrivateKey(ctx.get(), SSL_CTX_get0_privatekey(leaf->get())) != 1)
        return nullptr;
    return ctx;
}

} // namespace zorv_app::test
