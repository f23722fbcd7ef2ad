/* Loaded by WebKit into every web process of the program (the shell points its web context at the
 * folder this library is written to): the page's process then gets what the program's own gets first
 * thing, no core file and no reading or tracing of its memory by the user's other processes. A web
 * process that another process traces, or that stays dumpable (the system refused, or a tracer kept the
 * request from taking effect), ends before the page runs in it: it says why on standard error, and the
 * window says so in the page's place. */

#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "base/untraced.h"

__attribute__((visibility("default"))) void webkit_web_extension_initialize(void* extension);

static void say(const char* text) {
    size_t left = strlen(text);
    while (left > 0) {
        const ssize_t n = write(STDERR_FILENO, text, left);
        if (n <= 0) return;
        text += n;
        left -= (size_t)n;
    }
}

void webkit_web_extension_initialize(void* extension) {
    (void)extension;
    const struct rlimit no_core = {0, 0};
    (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); /* whatever it answers, the check below looks */
    (void)setrlimit(RLIMIT_CORE, &no_core);
    char why[512];
    if (zorv_check_untraced(why, sizeof why) != 0) {
        say("zorv: the page's web process ends before the page runs: ");
        say(why);
        say("\n");
        _exit(1);
    }
}
