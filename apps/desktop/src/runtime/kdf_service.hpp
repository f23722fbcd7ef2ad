#pragma once
// The key-derivation service (import/kdf_child.hpp) watched on the shared runtime, so that one killed
// from outside is reaped as soon as it ends rather than staying a zombie of the program until the next
// derivation asks for it.

#include <boost/asio/any_io_executor.hpp>

namespace zorv_app::runtime {

// Waits on `executor` (the program's runtime) for the service to end, then reaps it. Nothing when no
// service runs.
void reap_kdf_service_when_it_ends(const boost::asio::any_io_executor& executor);

} // namespace zorv_app::runtime
