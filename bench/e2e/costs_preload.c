// Counts what the program asks libc to copy and compare, for bench/e2e/costs.sh: loaded with
// LD_PRELOAD, it interposes the copy and comparison functions, passes each call on to libc's
// own and writes the totals at exit to the file named by QDAT_COSTS_OUT. Only calls that reach
// the dynamic symbols are seen: copies and comparisons the compiler inlined, and libc's calls
// inside itself (stdio's buffers), are not.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static _Atomic uint64_t copiedBytes, copyCalls, compareCalls, readBytes;

typedef void* (*copy_fn)(void*, const void*, size_t);
typedef int (*compare_fn)(const void*, const void*, size_t);
typedef int (*strcompare_fn)(const char*, const char*);
typedef int (*strncompare_fn)(const char*, const char*, size_t);
typedef ssize_t (*read_fn)(int, void*, size_t);
typedef ssize_t (*pread_fn)(int, void*, size_t, off_t);

// Before dlsym has answered (it may copy while it looks up) a plain loop stands in.
static void* slowCopy(void* to, const void* from, size_t n) {
    volatile unsigned char* d = to;
    const unsigned char* s = from;
    if (d < s)
        for (size_t i = 0; i < n; ++i) d[i] = s[i];
    else
        for (size_t i = n; i-- > 0;) d[i] = s[i];
    return to;
}
static int slowCompare(const void* a, const void* b, size_t n) {
    const unsigned char *x = a, *y = b;
    for (size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

static _Atomic int resolving;
static void* next(const char* name) {
    atomic_fetch_add(&resolving, 1);
    void* f = dlsym(RTLD_NEXT, name);
    atomic_fetch_sub(&resolving, 1);
    return f;
}

#define RESOLVE(type, var, name)                                  \
    static type var;                                              \
    if (!var) {                                                   \
        if (atomic_load(&resolving)) goto fallback;               \
        var = (type)next(name);                                   \
        if (!var) goto fallback;                                  \
    }

static void countCopy(size_t n) {
    atomic_fetch_add_explicit(&copiedBytes, n, memory_order_relaxed);
    atomic_fetch_add_explicit(&copyCalls, 1, memory_order_relaxed);
}
static void countCompare(void) { atomic_fetch_add_explicit(&compareCalls, 1, memory_order_relaxed); }

void* memcpy(void* to, const void* from, size_t n) {
    countCopy(n);
    RESOLVE(copy_fn, real, "memcpy");
    return real(to, from, n);
fallback:
    return slowCopy(to, from, n);
}
void* memmove(void* to, const void* from, size_t n) {
    countCopy(n);
    RESOLVE(copy_fn, real, "memmove");
    return real(to, from, n);
fallback:
    return slowCopy(to, from, n);
}
void* mempcpy(void* to, const void* from, size_t n) {
    countCopy(n);
    RESOLVE(copy_fn, real, "mempcpy");
    return real(to, from, n);
fallback:
    return (char*)slowCopy(to, from, n) + n;
}
void* __memcpy_chk(void* to, const void* from, size_t n, size_t size) {
    (void)size;
    return memcpy(to, from, n);
}
void* __memmove_chk(void* to, const void* from, size_t n, size_t size) {
    (void)size;
    return memmove(to, from, n);
}
int memcmp(const void* a, const void* b, size_t n) {
    countCompare();
    RESOLVE(compare_fn, real, "memcmp");
    return real(a, b, n);
fallback:
    return slowCompare(a, b, n);
}
int bcmp(const void* a, const void* b, size_t n) {
    countCompare();
    RESOLVE(compare_fn, real, "bcmp");
    return real(a, b, n);
fallback:
    return slowCompare(a, b, n);
}
int strcmp(const char* a, const char* b) {
    countCompare();
    RESOLVE(strcompare_fn, real, "strcmp");
    return real(a, b);
fallback:
    while (*a && *a == *b) ++a, ++b;
    return (unsigned char)*a - (unsigned char)*b;
}
int strncmp(const char* a, const char* b, size_t n) {
    countCompare();
    RESOLVE(strncompare_fn, real, "strncmp");
    return real(a, b, n);
fallback:
    for (; n && *a && *a == *b; --n) ++a, ++b;
    return n ? (unsigned char)*a - (unsigned char)*b : 0;
}

// The kernel's copies into the program's buffers, counted apart from the program's own.
static void countRead(ssize_t n) {
    if (n > 0) atomic_fetch_add_explicit(&readBytes, (uint64_t)n, memory_order_relaxed);
}
ssize_t read(int fd, void* buffer, size_t n) {
    static read_fn real;
    if (!real) real = (read_fn)next("read");
    const ssize_t got = real(fd, buffer, n);
    countRead(got);
    return got;
}
ssize_t pread(int fd, void* buffer, size_t n, off_t offset) {
    static pread_fn real;
    if (!real) real = (pread_fn)next("pread");
    const ssize_t got = real(fd, buffer, n, offset);
    countRead(got);
    return got;
}
ssize_t pread64(int fd, void* buffer, size_t n, off_t offset) { return pread(fd, buffer, n, offset); }

__attribute__((destructor)) static void report(void) {
    const char* path = getenv("QDAT_COSTS_OUT");
    if (!path) return;
    char text[200];
    const int length = snprintf(text, sizeof text, "copied_bytes %llu\ncopy_calls %llu\ncompare_calls %llu\nread_bytes %llu\n",
                                (unsigned long long)copiedBytes, (unsigned long long)copyCalls,
                                (unsigned long long)compareCalls, (unsigned long long)readBytes);
    // Children (none expected) would each write: only the first process to exit is kept.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return;
    if (write(fd, text, (size_t)length) != length) {}
    close(fd);
}
