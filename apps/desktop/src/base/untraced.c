#include "base/untraced.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

/* Far above a status file's size (about 1.5 KiB); the TracerPid line is among its first ten. */
#define STATUS_MOST 8192

static const char tracer_key[] = "TracerPid:";

long zorv_tracer_pid_in(const char* status, size_t size) {
    const size_t key_size = sizeof tracer_key - 1;
    size_t line = 0;
    while (line < size) {
        const char* end = memchr(status + line, '\n', size - line);
        const size_t line_end = end != NULL ? (size_t)(end - status) : size;
        if (line_end - line >= key_size && memcmp(status + line, tracer_key, key_size) == 0) {
            size_t i = line + key_size;
            while (i < line_end && (status[i] == ' ' || status[i] == '\t')) ++i;
            if (i == line_end) return -1;
            long pid = 0;
            for (; i < line_end; ++i) {
                if (status[i] < '0' || status[i] > '9') return -1;
                if (pid > 99999999L) return -1; /* past any process id */
                pid = pid * 10 + (status[i] - '0');
            }
            return pid;
        }
        line = line_end + 1;
    }
    return -1;
}

/* Up to `size` - 1 bytes of the file at `path`, NUL-terminated; the count read, or -1 (errno set). */
static ssize_t read_small_file(const char* path, char* into, size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done + 1 < size) {
        const ssize_t n = read(fd, into + done, size - 1 - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
        if (n == 0) break;
        done += (size_t)n;
    }
    close(fd);
    into[done] = '\0';
    return (ssize_t)done;
}

/* The tracer's name from /proc/<pid>/comm, made printable; empty when it cannot be read. */
static void tracer_name(long pid, char* name, size_t size) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    if (read_small_file(path, name, size) < 0) {
        name[0] = '\0';
        return;
    }
    for (char* c = name; *c != '\0'; ++c) {
        if (*c == '\n') {
            *c = '\0';
            break;
        }
        if ((unsigned char)*c < 0x20 || (unsigned char)*c == 0x7f) *c = '?';
    }
}

static int refuse(char* why, size_t why_size, const char* sentence) {
    if (why_size > 0) snprintf(why, why_size, "%s", sentence);
    return 1;
}

int zorv_check_untraced(char* why, size_t why_size) {
    char status[STATUS_MOST];
    char sentence[512];
    if (read_small_file("/proc/self/status", status, sizeof status) < 0) {
        snprintf(sentence, sizeof sentence,
                 "cannot read /proc/self/status to see whether another process traces this one: %s",
                 strerror(errno));
        return refuse(why, why_size, sentence);
    }
    const long tracer = zorv_tracer_pid_in(status, strlen(status));
    if (tracer < 0) {
        return refuse(why, why_size,
                      "/proc/self/status does not say whether another process traces this one");
    }
#ifndef ZORV_ALLOW_TRACING
    if (tracer > 0) {
        char name[64];
        tracer_name(tracer, name, sizeof name);
        snprintf(sentence, sizeof sentence,
                 "process %ld%s%s%s traces this one and could read every secret it holds; it runs only "
                 "untraced (a build configured with -DZORV_ALLOW_TRACING=ON may be debugged)",
                 tracer, name[0] != '\0' ? " (" : "", name, name[0] != '\0' ? ")" : "");
        return refuse(why, why_size, sentence);
    }
#endif
    const int dumpable = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    if (dumpable != 0) {
        return refuse(why, why_size,
                      "the process is still dumpable after it asked not to be (something kept the request "
                      "from taking effect, such as a process that traced it while it started), so the "
                      "user's other processes could read its memory");
    }
    return 0;
}
