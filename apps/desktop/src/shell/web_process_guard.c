/* Loaded by WebKit into every web process of the program (the shell points its web context at the
 * folder this library is written to): the page's process then gets what the program's own gets first
 * thing, no core file and no reading or tracing of its memory by the user's other processes. A web
 * process that cannot take it simply goes on without. */

#include <sys/prctl.h>
#include <sys/resource.h>

__attribute__((visibility("default"))) void webkit_web_extension_initialize(void* extension);

void webkit_web_extension_initialize(void* extension) {
    (void)extension;
    const struct rlimit no_core = {0, 0};
    (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    (void)setrlimit(RLIMIT_CORE, &no_core);
}
