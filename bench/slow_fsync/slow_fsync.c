// Adds a fixed delay to every fsync and fdatasync of a program, to see what
// a slow disk costs the path a user waits for. Never linked into the
// product; loaded with LD_PRELOAD by a benchmark run:
//   cc -shared -fPIC -O2 -o slow_fsync.so bench/slow_fsync/slow_fsync.c -ldl
//   SLOW_FSYNC_MS=50 LD_PRELOAD=$PWD/slow_fsync.so <program>
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static void wait_a_while(void) {
  const char* text = getenv("SLOW_FSYNC_MS");
  const long ms = text != NULL ? atol(text) : 50;
  struct timespec delay = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&delay, &delay) != 0) {
  }
}

int fsync(int fd) {
  static int (*real)(int) = NULL;
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  wait_a_while();
  return real(fd);
}

int fdatasync(int fd) {
  static int (*real)(int) = NULL;
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  wait_a_while();
  return real(fd);
}
