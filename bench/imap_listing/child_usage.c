/* Runs a program and prints, on its own standard error, one line with the
 * child's wall time, CPU time (user + system), page faults and peak resident
 * set: "usage WALL_NS CPU_NS FAULTS MAXRSS_KB". The child's exit status
 * becomes this program's. Being small, it adds almost nothing to the peak
 * of the child it forks.
 * Usage: child_usage PROGRAM [ARGS...] */

#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long nanos(struct timespec t) { return (long long)t.tv_sec * 1000000000LL + t.tv_nsec; }

static long long tv_nanos(struct timeval t) { return (long long)t.tv_sec * 1000000000LL + t.tv_usec * 1000LL; }

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[1], argv + 1);
    perror(argv[1]);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) < 0) {
    perror("wait4");
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  fprintf(stderr, "usage %lld %lld %ld %ld\n", nanos(end) - nanos(start),
          tv_nanos(usage.ru_utime) + tv_nanos(usage.ru_stime), usage.ru_minflt + usage.ru_majflt,
          usage.ru_maxrss);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
