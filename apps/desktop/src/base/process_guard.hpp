#pragma once
// Start-up protections of every process that holds vault secrets.

#include <string>

namespace zorv_app::base {

// Makes the process not dumpable (no core file; other processes of the same user cannot attach to
// it or read its memory through /proc) and sets the core-file limit to 0, then checks that it took:
// the process is not dumpable and no process traces it (base/untraced.h). Call first thing, before
// any secret exists. Gives a sentence when the system refuses or the check fails; the first refusal
// stays, and every later call in the process (and in a child forked after it) answers it again, so that
// a tracer that let go after keeping the first call from working is still caught by `main`.
[[nodiscard]] std::string protect_process() noexcept;

} // namespace zorv_app::base
