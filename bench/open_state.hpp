#pragma once
// An application state unlocked on a vault file of many ordinary items, for the benchmarks that
// measure state operations end to end.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "../libs/zorv-core/tests/session_fixture.hpp"
#include "baseline.hpp"
#include "state/app.hpp"
#include "zorv/core/storage.hpp"

namespace zorv_bench {

namespace fs = std::filesystem;
namespace pl = zorv_core::payload;
using zorv_app::state::ZorvApp;

// Item `n`: a login (every seventh an API key) with a user name, a URL and a password.
inline pl::ItemWire bench_item(std::uint32_t n) {
    pl::ItemWire i;
    for (std::size_t b = 0; b < i.id.size(); ++b)
        i.id[b] = static_cast<std::uint8_t>(n >> (8 * (b % 4)));
    i.id[15] = 0xee;
    i.kind = n % 7 == 0 ? pl::ItemKind::ApiKey : pl::ItemKind::Login;
    i.title = (n % 10 == 0 ? "Café " : "service ") + std::to_string(n);
    i.created_at = i.modified_at = 1'700'000'000;
    pl::Field user;
    user.name = "username";
    user.value = pl::FieldValue::text("user-" + std::to_string(n) + "@example.org");
    pl::Field url;
    url.name = "url";
    url.value = pl::FieldValue::text("https://login.example.org/" + std::to_string(n));
    pl::Field password;
    password.name = "password";
    password.value =
        pl::FieldValue::secret(zorv_crypto::SecretString("p4ssw0rd-" + std::to_string(n * 7919)));
    i.fields.push_back(std::move(user));
    i.fields.push_back(std::move(url));
    i.fields.push_back(std::move(password));
    i.tags = {"work", n % 3 == 0 ? "shared" : "personal"};
    return i;
}

// A state unlocked on a vault file of `count` items (item `n` made by `make`), with a cheap
// derivation for the set-up. A `growable` vault keeps the key slots sealed for the larger buckets, as
// creation does, so that a save can move it into one.
struct OpenState {
    ScratchDir dir;
    fs::path path = dir.path() / "vault.zorv";
    std::shared_ptr<ZorvApp> app;

    OpenState(std::uint32_t count, std::uint64_t bucket, pl::ItemWire (*make)(std::uint32_t) = &bench_item,
              bool growable = false) {
        session_test::VaultRecipe recipe;
        recipe.bucket = bucket;
        recipe.bucket_slots = growable;
        auto payload = pl::empty_payload(1'700'000'000);
        for (std::uint32_t n = 0; n < count; ++n)
            payload.items.push_back(make(n));
        recipe.main_payload = session_test::encoded(payload);
        zorv_core::storage::FsStorage fs_storage;
        if (!fs_storage.write_atomic(path, session_test::build_vault(recipe).image)) std::abort();
        zorv_app::state::StatePorts ports;
        ports.unlock_work = std::make_shared<session_test::CountingWork>();
        ports.runtime =
            std::make_shared<zorv_app::runtime::SharedRuntime>(zorv_app::runtime::SharedRuntime::Sizes{2, 2});
        app = std::make_shared<ZorvApp>(ZorvApp::create_new(path, ports));
        if (!app->unlock(zorv_crypto::SecretString(session_test::PASSWORD))) std::abort();
    }
};

} // namespace zorv_bench
