#pragma once
// Start-up protections of every process that holds vault secrets.

#include <string>

namespace zorv_app::runtime {

// Makes the process not dumpable (no core file; other processes of the same user cannot attach to
// it or read its memory through /proc) and sets the core-file limit to 0. Call first thing in main,
// before any secret exists. Gives a sentence when the system refuses.
[[nodiscard]] std::string protect_process() noexcept;

} // namespace zorv_app::runtime
