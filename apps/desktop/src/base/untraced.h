/* Whether another process traces this one, or could read its memory: the check each process that holds
 * vault secrets makes right after it has made itself not dumpable. Plain C that allocates nothing, so
 * that the program, its key-derivation processes and the page's web process (whose guard is a C module
 * of its own) run the same code. */
#ifndef ZORV_BASE_UNTRACED_H
#define ZORV_BASE_UNTRACED_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The tracer's process id in the text of /proc/<pid>/status (0: none), or -1 when the text holds no
 * well-formed "TracerPid:" line. */
long zorv_tracer_pid_in(const char* status, size_t size);

/* 0 when no process traces this one and it is not dumpable. Otherwise 1, and `why` (when `why_size` is
 * not 0) holds a sentence that says which: the tracer by its process id and, where it can be read, its
 * name. A build configured with ZORV_ALLOW_TRACING lets a tracer (a debugger) pass, never a process left
 * dumpable. */
int zorv_check_untraced(char* why, size_t why_size);

#ifdef __cplusplus
}
#endif

#endif
