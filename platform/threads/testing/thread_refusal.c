// Preloaded into a program (LD_PRELOAD) to refuse its thread starts with EAGAIN, the answer of
// a system that has no thread to spare, so that a test sees what the program does then.
// CORVEL_REFUSE_THREADS=all refuses every start of the program's own, =first only the first,
// =any every start of whatever library. The program's own are those made through the C++
// library (std::thread, std::async) or by the program itself; with all and first the toolkit's
// and the system libraries' threads still start, as they would on a machine that had a few left.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*CreateFn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static atomic_int refusedCount;

static int isOwnCaller(void* address) {
  Dl_info info;
  if (!dladdr(address, &info) || !info.dli_fname) return 0;
  const char* name = strrchr(info.dli_fname, '/');
  name = name ? name + 1 : info.dli_fname;
  if (strncmp(name, "libstdc++", 9) == 0) return 1;
  if (strcmp(name, "app.so") == 0) return 1;
  // The main program: its own path, or the empty name the loader gives it.
  if (info.dli_fname[0] == '\0') return 1;
  static char self[4096];
  static atomic_int selfKnown;
  if (!atomic_load(&selfKnown)) {
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    atomic_store(&selfKnown, 1);
  }
  return strcmp(info.dli_fname, self) == 0;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  static CreateFn real;
  if (!real) real = (CreateFn)dlsym(RTLD_NEXT, "pthread_create");
  const char* mode = getenv("CORVEL_REFUSE_THREADS");
  if (mode && strcmp(mode, "any") == 0) {
    fprintf(stderr, "thread start refused (EAGAIN)\n");
    return EAGAIN;
  }
  if (mode && isOwnCaller(__builtin_return_address(0))) {
    const int refused = atomic_fetch_add(&refusedCount, 1);
    if (strcmp(mode, "all") == 0 || (strcmp(mode, "first") == 0 && refused == 0)) {
      fprintf(stderr, "thread start refused (EAGAIN)\n");
      return EAGAIN;
    }
  }
  return real(thread, attr, start, arg);
}
