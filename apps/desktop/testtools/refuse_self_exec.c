// A library the window tests preload into the window program (LD_PRELOAD) to play a system that will not
// let it start itself again: an exec of the program's own file fails with EACCES, and says so on standard
// error ("refused: exec of the program's own file"). Every other exec goes through. The constructor takes
// LD_PRELOAD out of the environment, so that WebKit's processes and whatever the program starts go
// without it.

#define _GNU_SOURCE
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

int execve(const char* path, char* const argv[], char* const envp[]) {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n > 0) {
        self[n] = '\0';
        if (strcmp(self, path) == 0) {
            dprintf(STDERR_FILENO, "refused: exec of the program's own file\n");
            errno = EACCES;
            return -1;
        }
    }
    return (int)syscall(SYS_execve, path, argv, envp);
}

__attribute__((constructor)) static void leave_no_preload(void) { unsetenv("LD_PRELOAD"); }
