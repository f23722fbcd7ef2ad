// A library the heap tests preload into a program (LD_PRELOAD) to play a faulty library of the
// process: it frees one block twice through the program's own `free`, as a library bug would, and
// says on standard error what came of it when the process survives.
//
//   ZORV_DOUBLE_FREE_AT_START=SIZE[,guarded]  at load, on the main thread, before the program's main
//   ZORV_DOUBLE_FREE_FIFO=PATH                on a thread of its own, once a line "SIZE[,guarded]" is
//                                             written to the FIFO at PATH (the program running)
//
// "guarded" allocates a second block of the size right after the first, so that the freed one does not
// merge into the end of the heap. After the two frees the probe allocates twice the same size: a heap that
// lets a double free pass hands the same block out twice, and the probe reports that; then the thread waits
// for good (its end would flush its cache and hide what happened).

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Calls through pointers the compiler cannot see into, so that it keeps both frees.
static void* (*volatile allocate)(size_t) = malloc;
static void (*volatile release)(void*) = free;

static void free_twice(const char* request) {
    char* end = NULL;
    const size_t size = strtoul(request, &end, 10);
    const int guarded = end != NULL && strncmp(end, ",guarded", 8) == 0;
    // A heap that has freed before, as any running program's has.
    release(allocate(1));
    unsigned char* block = allocate(size);
    void* guard = guarded ? allocate(size) : NULL;
    memset(block, 0x5a, size);
    release(block);
    release(block);
    void* first = allocate(size);
    void* second = allocate(size);
    dprintf(STDERR_FILENO, "double-free probe: %zu bytes freed twice: %s\n", size,
            first == second ? "the same block was handed out twice" : "two distinct blocks followed");
    (void)guard;
}

static void* serve(void* path) {
    FILE* fifo = fopen((const char*)path, "r");
    char line[64];
    if (fifo == NULL || fgets(line, sizeof line, fifo) == NULL) {
        dprintf(STDERR_FILENO, "double-free probe: no request from %s\n", (const char*)path);
        return NULL;
    }
    free_twice(line);
    for (;;)
        pause();
}

// The variables are taken out of the environment here, while the process has one thread, so that the
// processes the program starts (WebKit's among them, which inherit the preload) leave them alone.
__attribute__((constructor)) static void start(void) {
    const char* at_start = getenv("ZORV_DOUBLE_FREE_AT_START");
    char* fifo = getenv("ZORV_DOUBLE_FREE_FIFO");
    fifo = fifo != NULL ? strdup(fifo) : NULL;
    unsetenv("ZORV_DOUBLE_FREE_FIFO");
    if (at_start != NULL) {
        unsetenv("ZORV_DOUBLE_FREE_AT_START");
        free_twice(at_start);
    }
    if (fifo != NULL) {
        pthread_t thread;
        pthread_create(&thread, NULL, serve, fifo);
        pthread_detach(thread);
    }
}
