/* Preloaded into the release's CMake by release.killed_at_any_instant:
 * each rename of a release's file into place takes a fifth of a second, so
 * that the case's kills fall between two of them, where a release put in
 * place in the wrong order would be caught half made. Where RENAMES_LOG
 * names a file, each such rename done is a line of it: the time it was
 * done, in nanoseconds since 1970, and where to. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int rename(const char *from, const char *to) {
  static int (*real_rename)(const char *, const char *);
  if (!real_rename)
    real_rename =
        (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
  if (!strstr(to, ".zip")) return real_rename(from, to);
  usleep(200000);
  int renamed = real_rename(from, to);
  const char *log = getenv("RENAMES_LOG");
  FILE *out = log && renamed == 0 ? fopen(log, "a") : NULL;
  if (out) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    fprintf(out, "%lld%09ld %s\n", (long long)now.tv_sec, now.tv_nsec, to);
    fclose(out);
  }
  return renamed;
}
