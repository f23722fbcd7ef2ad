// A library the end-of-run tests preload into a program (LD_PRELOAD) to play a slow disk: while the
// file named by ZORV_SLOW_FSYNC_WHILE exists, every fsync first waits ZORV_SLOW_FSYNC_MS milliseconds.
// Each slowed flush says on standard error when it begins and ends and whether it flushes a file or a
// directory ("slow fsync: file begins", "slow fsync: directory ends").

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

int fsync(int fd) {
    int (*next)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    const char* delay = getenv("ZORV_SLOW_FSYNC_MS");
    const char* switch_path = getenv("ZORV_SLOW_FSYNC_WHILE");
    if (delay != NULL && switch_path != NULL && access(switch_path, F_OK) == 0) {
        struct stat st;
        const char* kind = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? "directory" : "file";
        const long ms = strtol(delay, NULL, 10);
        struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
        dprintf(STDERR_FILENO, "slow fsync: %s begins\n", kind);
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
        dprintf(STDERR_FILENO, "slow fsync: %s ends\n", kind);
    }
    return next(fd);
}
