// The conversions of core failures into command codes.

#include <gtest/gtest.h>

#include "commands/error_map.hpp"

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
         IpcError::UnsafeFolder},
        {core_error::SaveError::rebucket_required(), IpcError::RebucketRequired},
        {core_error::SaveError::payload_too_large(), IpcError::PayloadTooLarge},
    };
    for (const auto& [save, code] : cases)
        EXPECT_EQ(zorv_app::error::from(save), code);
    EXPECT_EQ(zorv_app::error::code(zorv_app::error::from(core_error::SaveError::rebucket_required())),
              "rebucket_required");
}

// The two storage failures a user can act on keep a code of their own, on every path that meets them.
TEST(StateErrorMap, AHeldVaultAndAnUnsafeFolderAreToldApart) {
    const std::pair<IoErrorKind, std::string_view> cases[] = {
        {IoErrorKind::InUse, "vault_in_use"}, {IoErrorKind::UnsafeDirectory, "unsafe_folder"},
        {IoErrorKind::Changed, "storage"},    {IoErrorKind::PermissionDenied, "storage"},
        {IoErrorKind::NotFound, "storage"},
    };
    for (const auto& [kind, code] : cases) {
        const auto io = IoError::make(kind, "x");
        EXPECT_EQ(zorv_app::error::code(zorv_app::error::from(io)), code);
        EXPECT_EQ(zorv_app::error::code(zorv_app::error::from(zorv_core::save::CreateError::storage(io))),
                  code);
        EXPECT_EQ(zorv_app::error::code(zorv_app::error::from(core_error::SaveError::storage(io))), code);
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
