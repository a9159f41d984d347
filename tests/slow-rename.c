/* Preloaded into the release's CMake by release.killed_at_any_instant:
 * each rename of a release's file into place takes a fifth of a second, so
 * that the case's kills fall between two of them, where a release put in
 * place in the wrong order would be caught half made. Where
 * KILL_AFTER_RENAMES is N, the process is killed right after its Nth
 * rename into place (not into its scratch folder, NAME.making): a kill
 * between two of them for sure, whatever the machine's speed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int rename(const char *from, const char *to) {
  static int (*real_rename)(const char *, const char *);
  static int in_place;
  if (!real_rename)
    real_rename =
        (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
  if (!strstr(to, ".zip")) return real_rename(from, to);
  usleep(200000);
  int renamed = real_rename(from, to);
  const char *kill_after = getenv("KILL_AFTER_RENAMES");
  if (renamed == 0 && !strstr(to, ".making/") && kill_after &&
      ++in_place == atoi(kill_after))
    kill(getpid(), SIGKILL);
  return renamed;
}
