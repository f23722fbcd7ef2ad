#include "update/config.hpp"

#include "update/install.hpp"

#ifndef ZORV_UPDATE_ENDPOINT
#define ZORV_UPDATE_ENDPOINT ""
#endif
#ifndef ZORV_UPDATE_PUBKEY
#define ZORV_UPDATE_PUBKEY ""
#endif

namespace zorv_app::update {

UpdaterConfig program_updater_config() {
    UpdaterConfig config;
    config.endpoint = ZORV_UPDATE_ENDPOINT;
    config.public_key = ZORV_UPDATE_PUBKEY;
    config.install_root = running_install_root();
    return config;
}

} // namespace zorv_app::update
