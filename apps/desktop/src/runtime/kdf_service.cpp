#include "runtime/kdf_service.hpp"

#include <fcntl.h>

#include <memory>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "import/kdf_child.hpp"

namespace zorv_app::runtime {

void reap_kdf_service_when_it_ends(const boost::asio::any_io_executor& executor) {
    const int pidfd = import::kdf_child::service_pidfd();
    if (pidfd < 0) return;
    // The descriptor watched is a copy, which the watch closes when it goes.
    const int copy = ::fcntl(pidfd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return;
    auto watched = std::make_shared<boost::asio::posix::stream_descriptor>(executor, copy);
    watched->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                        [watched](const boost::system::error_code& error) {
                            if (!error) import::kdf_child::reap_service();
                        });
}

} // namespace zorv_app::runtime
