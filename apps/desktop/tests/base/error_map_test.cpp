// The conversions of core failures into command codes.

#include <gtest/gtest.h>

#include <cerrno>

#include "base/error_map.hpp"
#include "tools/error_map.hpp"

namespace {

using zorv_app::error::IpcError;
namespace core_error = zorv_core::error;
using zorv_core::ResolveError;
using zorv_core::storage::IoError;
using zorv_core::storage::IoErrorKind;

TEST(StateErrorMap, SaveErrorsKeepOnlyTheirKind) {
    const std::pair<core_error::SaveError, IpcError> cases[] = {
        {core_error::SaveError::storage(IoError::make(IoErrorKind::StorageFull, "disk full")),
         IpcError::Storage},
        {core_error::SaveError::storage(IoError::from_errno(EACCES)), IpcError::Storage},
        {core_error::SaveError::invalid_data(), IpcError::Storage},
        {core_error::SaveError::changed_on_disk(), IpcError::Storage},
        {core_error::SaveError::storage(IoError::make(IoErrorKind::UnsafeDirectory, "unsafe")),
         IpcError::Storage},
        {core_error::SaveError::rebucket_required(), IpcError::RebucketRequired},
        {core_error::SaveError::payload_too_large(), IpcError::PayloadTooLarge},
    };
    for (const auto& [save, code] : cases)
        EXPECT_EQ(zorv_app::error::from(save), code);
    EXPECT_EQ(zorv_app::error::code(zorv_app::error::from(core_error::SaveError::rebucket_required())),
              "rebucket_required");
}

// The two storage failures a user can act on are "storage" with a cause of their own, on every path
// that meets them; no other storage failure has a cause.
TEST(StateErrorMap, AHeldVaultAndAnUnsafeFolderAreToldApart) {
    using Cause = IpcError::Cause;
    const std::pair<IoErrorKind, Cause> cases[] = {
        {IoErrorKind::InUse, Cause::VaultInUse}, {IoErrorKind::UnsafeDirectory, Cause::UnsafeFolder},
        {IoErrorKind::Changed, Cause::None},     {IoErrorKind::PermissionDenied, Cause::None},
        {IoErrorKind::NotFound, Cause::None},
    };
    for (const auto& [kind, cause] : cases) {
        const auto io = IoError::make(kind, "x");
        for (const IpcError& e : {zorv_app::error::from(io),
                                  zorv_app::error::from(zorv_core::save::CreateError::storage(io)),
                                  zorv_app::error::from(core_error::SaveError::storage(io))}) {
            EXPECT_EQ(zorv_app::error::code(e), "storage");
            EXPECT_EQ(e.cause(), cause);
        }
    }
    EXPECT_EQ(zorv_app::error::cause_name(Cause::VaultInUse), "vault_in_use");
    EXPECT_EQ(zorv_app::error::cause_name(Cause::UnsafeFolder), "unsafe_folder");
    EXPECT_EQ(zorv_app::error::cause_name(Cause::None), "");
}

// The conversions keep what the code loses as the error's reason, for the log; the code is unchanged
// and errors compare by code alone.
TEST(StateErrorMap, ConversionsKeepTheCauseAsTheReason) {
    struct Case {
        zorv_app::error::IpcError error;
        std::string_view code;
        std::string_view reason;
    };
    const Case cases[] = {
        {zorv_app::error::from(IoError::from_errno(ENOSPC)), "storage", "No space left on device"},
        {zorv_app::error::from(core_error::SaveError::changed_on_disk()), "storage",
         zorv_core::storage::CHANGED_MESSAGE},
        {zorv_app::error::from(IoError::make(IoErrorKind::InUse, zorv_core::storage::IN_USE_MESSAGE)),
         "storage", zorv_core::storage::IN_USE_MESSAGE},
        {zorv_app::error::from(core_error::SaveError::rebucket_required()), "rebucket_required", ""},
        {zorv_app::error::from(zorv_app::totp::TotpError::InvalidSecret), "kind_mismatch",
         "one-time code: no secret, or one that is not base32"},
        {zorv_app::error::from(zorv_app::generate::GenerateError::EmptyAlphabet), "kind_mismatch",
         "generator: no characters left to draw from"},
        {zorv_app::error::with_errno(IpcError::ProxyBind, "listen on 127.0.0.1:8080", EADDRINUSE), "proxy_bind",
         "listen on 127.0.0.1:8080: Address already in use"},
        {IpcError::Locked, "locked", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zorv_app::error::code(c.error), c.code);
        EXPECT_EQ(c.error.reason(), c.reason) << c.code;
        EXPECT_EQ(c.error, IpcError(c.error.code(), "another reason")) << c.code;
        EXPECT_EQ(zorv_app::error::from_code(c.code), c.error) << c.code;
    }
}

TEST(StateErrorMap, RefusalsAreTheirNamesakes) {
    const std::pair<ResolveError, std::string_view> cases[] = {
        {ResolveError::NotFound, "not_found"},
        {ResolveError::NoSuchField, "no_such_field"},
        {ResolveError::KindMismatch, "kind_mismatch"},
        {ResolveError::ReadOnly, "read_only"},
    };
    for (const auto& [refusal, code] : cases)
        EXPECT_EQ(zorv_app::error::code(zorv_app::error::from(refusal)), code);
}

} // namespace
