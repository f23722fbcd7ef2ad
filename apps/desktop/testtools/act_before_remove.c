// A library the end-of-run tests preload into a program (LD_PRELOAD) to play another program that acts
// at the very moment the program moves or removes a file. The calls of rename, renameat, renameat2,
// unlink and unlinkat whose (first) name's last part begins with ZORV_ACT_ON are counted; before the
// one numbered ZORV_ACT_AT (from 1) goes on, the command ZORV_ACT_RUN runs through /bin/sh as a process
// of its own, without this library, and is waited for. It says so on standard error: "act: ran before
// <call> <name>, status <n>".

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <spawn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static atomic_long calls;

// The environment without LD_PRELOAD, for the command: it is another program, not this one again.
static char** environment_without_preload(void) {
    // Found at run time: a library built as position-independent executable code cannot refer to it.
    char*** found = (char***)dlsym(RTLD_DEFAULT, "environ");
    if (found == NULL || *found == NULL) return NULL;
    char** vars = *found;
    size_t n = 0;
    while (vars[n] != NULL) ++n;
    char** out = calloc(n + 1, sizeof *out);
    if (out == NULL) return NULL;
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        if (strncmp(vars[i], "LD_PRELOAD=", 11) != 0) out[kept++] = vars[i];
    }
    return out;
}

static void act_if_due(const char* call, const char* name) {
    const char* prefix = getenv("ZORV_ACT_ON");
    const char* at = getenv("ZORV_ACT_AT");
    const char* command = getenv("ZORV_ACT_RUN");
    if (prefix == NULL || at == NULL || command == NULL || name == NULL) return;
    const char* slash = strrchr(name, '/');
    const char* last = slash == NULL ? name : slash + 1;
    if (strncmp(last, prefix, strlen(prefix)) != 0) return;
    if (atomic_fetch_add(&calls, 1) + 1 != strtol(at, NULL, 10)) return;
    const int saved_errno = errno;
    char** env = environment_without_preload();
    char* argv[] = {"sh", "-c", (char*)command, NULL};
    pid_t pid = -1;
    int status = -1;
    if (env != NULL && posix_spawn(&pid, "/bin/sh", NULL, NULL, argv, env) == 0) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    free(env);
    dprintf(STDERR_FILENO, "act: ran before %s %s, status %d\n", call, last, status);
    errno = saved_errno;
}

int rename(const char* from, const char* to) {
    act_if_due("rename", from);
    int (*next)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    return next(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    act_if_due("renameat", from);
    int (*next)(int, const char*, int, const char*) =
        (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    return next(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    act_if_due("renameat2", from);
    int (*next)(int, const char*, int, const char*, unsigned int) =
        (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
    return next(from_dir, from, to_dir, to, flags);
}

int unlink(const char* name) {
    act_if_due("unlink", name);
    int (*next)(const char*) = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
    return next(name);
}

int unlinkat(int dir, const char* name, int flags) {
    act_if_due("unlinkat", name);
    int (*next)(int, const char*, int) = (int (*)(int, const char*, int))dlsym(RTLD_NEXT, "unlinkat");
    return next(dir, name, flags);
}
