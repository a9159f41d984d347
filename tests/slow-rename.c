/* Preloaded into the release's CMake by release.killed_at_any_instant:
 * each rename of a release's file into place takes a fifth of a second, so
 * that the case's kills fall between two of them, where a release put in
 * place in the wrong order would be caught half made. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>
#include <unistd.h>

int rename(const char *from, const char *to) {
  static int (*real_rename)(const char *, const char *);
  if (!real_rename)
    real_rename =
        (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
  if (strstr(to, ".zip")) usleep(200000);
  return real_rename(from, to);
}
