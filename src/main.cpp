#include <malloc.h>

#include "platform/gtk/drawing_probe.hpp"
#include "platform/web_process_env.hpp"
#include "shell/run.hpp"

int main(int argc, char** argv) {
  // One malloc arena for the whole process, set before any thread starts.
  // The back end's threads each build a folder's list in turn (cache read,
  // refresh, reply text), and with an arena per thread every one of them
  // keeps megabytes of freed blocks of its own: opening three accounts at
  // once then peaks several megabytes higher. The threads seldom allocate at
  // the same moment, and small blocks come from each thread's own cache, so
  // sharing one arena costs no measurable time when the lists are built.
  mallopt(M_ARENA_MAX, 1);
  // Blocks from 128 KiB up (a folder's reply text, a cache file read whole)
  // get pages of their own, returned to the system when freed. Left to
  // itself, glibc raises this threshold to the largest such block freed so
  // far, and the heap's trim threshold to twice that: the next large blocks
  // then come from the heap, and what they free stays in the process between
  // the lists still in use. With three accounts' lists built at once that
  // made the back end peak a few megabytes higher. Setting the value keeps
  // glibc's starting threshold for the whole run.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // Both change the environment, which no other thread may read meanwhile.
  tw::keep_gl_off_on_cpu_path();
  tw::set_web_process_environment();
  return tw::run(argc, argv);
}
