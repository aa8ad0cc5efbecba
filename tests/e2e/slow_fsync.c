/* Preloaded by signal_test.py: a slow disk for one folder. Each fsync of a
   file or folder whose path starts with $SLOW_FSYNC_UNDER first sleeps
   $SLOW_FSYNC_MS milliseconds; every other fsync is the C library's. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int fsync(int fd) {
  static int (*real_fsync)(int);
  if (!real_fsync) real_fsync = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  const char* under = getenv("SLOW_FSYNC_UNDER");
  const char* delay = getenv("SLOW_FSYNC_MS");
  if (under && delay) {
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length > 0) {
      path[length] = '\0';
      if (strncmp(path, under, strlen(under)) == 0) {
        const long ms = atol(delay);
        const struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
        nanosleep(&pause, NULL);
      }
    }
  }
  return real_fsync(fd);
}
