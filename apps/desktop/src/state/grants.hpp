#pragma once
// What the grant commands and the control socket's grant requests ask of the state: minting, using
// and revoking grants, the live grants themselves, and the selected vault's grant log. `ZorvApp`
// implements it.
//
// A grant lives in memory only; its mint, uses, revocation and noticed expiry go to the grant log of
// the vault it was minted in (decisions to the selected vault's), each with one save of the whole
// file. Every vault step is one blocking-pool job holding the session lock through its save ("locked"
// without a session, "storage" without a vault path, a job that does not complete: "storage"); a step
// that fails leaves the vault as it was. None of them emits an event.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/dto.hpp"
#include "base/error.hpp"
#include "grants/grants.hpp"
#include "zorv/core/payload/grants.hpp"

namespace zorv_app::state {

class GrantOps {
public:
    virtual ~GrantOps() = default;

    // The wall clock the grants compare with (seconds and nanoseconds).
    [[nodiscard]] virtual grants::WallTime wall_now() const noexcept = 0;
    // The live grants.
    [[nodiscard]] virtual const std::shared_ptr<grants::Grants>& grants() const noexcept = 0;

    // Mints a grant on one field of an item of the selected vault. A service must name a proxy preset
    // ("kind_mismatch" first), whose primary host becomes the destination; then a locked vault answers
    // "locked" before the proxy is started (`ensure_proxy`, whose failure is returned; a started proxy
    // keeps running). The mint step runs with a fresh handle and an expiry of now plus the time to
    // live; the grant then enters the store, and each grant it displaces is logged as revoked,
    // "superseded" (failures of those writes are ignored). Gives the grant's record.
    [[nodiscard]] virtual std::expected<dto::GrantDto, error::IpcError> mint_grant(grants::MintRequest request) const = 0;
    // Uses a grant at `now`: an expired one is removed, its expiry logged (the write's failure
    // ignored), and the answer is "not_found"; an unknown handle: "not_found". Otherwise the use step
    // runs; when it fails the grant is removed without an event and the failure returned. A used grant
    // stays live. The value of the field is never returned.
    [[nodiscard]] virtual std::expected<void, error::IpcError> use_grant(std::string_view handle,
                                                                         grants::WallTime now) const = 0;
    // Removes a grant, logging its expiry (when it had expired) or its revocation, with the reason.
    // An unknown handle is success without an event; a log write refused as "locked" is success, any
    // other failure is returned (the grant stays removed).
    [[nodiscard]] virtual std::expected<void, error::IpcError> revoke_grant(std::string_view handle,
                                                                            std::string reason) const = 0;

    // A copy of the selected vault's grant log, oldest first.
    [[nodiscard]] virtual std::expected<std::vector<zorv_core::payload::GrantEvent>, error::IpcError>
    grant_log() const = 0;
    // An event about the grant (revocation, expiry, superseding, an automatic use): its fields copied,
    // the reason and operation given, written to the log of the grant's vault ("not_found" when that
    // vault is gone).
    [[nodiscard]] virtual std::expected<void, error::IpcError>
    log_grant_activity(const grants::LiveGrant& grant, std::string reason, zorv_core::payload::GrantLogOp op) const = 0;

protected:
    GrantOps() = default;
    GrantOps(const GrantOps&) = default;
    GrantOps& operator=(const GrantOps&) = default;
};

} // namespace zorv_app::state
