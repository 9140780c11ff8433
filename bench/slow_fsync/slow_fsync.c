// Preloaded into a benchmarked program: every fsync and fdatasync takes
// SLOW_FSYNC_MS (default 50) milliseconds longer, as on a busy or slow disk.
// Each call also leaves one line "sync <tid>" on the descriptor named by
// SLOW_FSYNC_LOG_FD, when set, so the benchmark can tell which threads wait.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static void slow_down(void) {
  const char* text = getenv("SLOW_FSYNC_MS");
  long ms = text ? atol(text) : 50;
  struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0) {
  }
  const char* fd_text = getenv("SLOW_FSYNC_LOG_FD");
  if (fd_text) {
    char line[64];
    int n = snprintf(line, sizeof line, "sync %ld\n", (long)syscall(SYS_gettid));
    if (write(atoi(fd_text), line, (size_t)n) < 0) {
    }
  }
}

int fsync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  slow_down();
  return real(fd);
}

int fdatasync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  slow_down();
  return real(fd);
}
