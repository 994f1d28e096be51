/* Preloaded by tests that need one lock call of the engine to fail as a failing disk or
 * network file system makes it fail: once armed through zandrel_shim_fail_lock_call(kind, nth),
 * the nth fcntl lock call of that kind from then on (F_UNLCK: a release; F_WRLCK, F_RDLCK: a
 * take) fails with EIO. Every other call goes to the C library untouched, except that once the
 * failure was made, sleeps are cut to 100 microseconds: the engine backs off for some 10 s in
 * all before it gives up on a lock, the same number of tries either way. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <unistd.h>

static atomic_int armedKind = -1;
static atomic_int countdown = 0;
static atomic_int fired = 0;

__attribute__((visibility("default"))) void zandrel_shim_fail_lock_call(int kind, int nth) {
    atomic_store(&countdown, 0);
    atomic_store(&armedKind, kind);
    atomic_store(&countdown, nth);
}

static int failsNow(int cmd, void* arg) {
    if ((cmd != F_SETLK && cmd != F_SETLKW) || !arg) return 0;
    if (((const struct flock*)arg)->l_type != atomic_load(&armedKind)) return 0;
    int left = atomic_load(&countdown);
    while (left > 0)
        if (atomic_compare_exchange_weak(&countdown, &left, left - 1)) {
            if (left == 1) atomic_store(&fired, 1);
            return left == 1;
        }
    return 0;
}

typedef int (*Fcntl)(int, int, ...);

static int forward(const char* name, int fd, int cmd, void* arg) {
    Fcntl real = 0;
    *(void**)(&real) = dlsym(RTLD_NEXT, name);
    return real(fd, cmd, arg);
}

__attribute__((visibility("default"))) int usleep(useconds_t microseconds) {
    int (*real)(useconds_t) = 0;
    *(void**)(&real) = dlsym(RTLD_NEXT, "usleep");
    return real(atomic_load(&fired) && microseconds > 100 ? 100 : microseconds);
}

/* The third argument is a pointer or an int; both travel in the same register. */
#define FORWARD_FCNTL(name)                                                 \
    __attribute__((visibility("default"))) int name(int fd, int cmd, ...) { \
        va_list args;                                                       \
        va_start(args, cmd);                                                \
        void* arg = va_arg(args, void*);                                    \
        va_end(args);                                                       \
        if (failsNow(cmd, arg)) {                                           \
            errno = EIO;                                                    \
            return -1;                                                      \
        }                                                                   \
        return forward(#name, fd, cmd, arg);                                \
    }

FORWARD_FCNTL(fcntl)
FORWARD_FCNTL(fcntl64)
