# shellcheck shell=bash
# What the scripts here share; sourced, not run.

# take_options USAGE WHAT "$@": answers --help or -h with USAGE and WHAT and
# exits 0; any argument at all is otherwise an error, named, with exit 2.
take_options() {
  local usage=$1 what=$2
  shift 2
  if [ "$#" -eq 1 ] && { [ "$1" = --help ] || [ "$1" = -h ]; }; then
    echo "$usage"
    echo "$what"
    exit 0
  fi
  if [ "$#" -gt 0 ]; then
    echo "$0: unknown argument: $1 ($usage)" >&2
    exit 2
  fi
}

# free_kilobytes FOLDER: the kilobytes free on the disk that holds FOLDER,
# or nothing when df cannot tell.
free_kilobytes() {
  df -Pk -- "$1" 2>/dev/null | awk 'NR == 2 { print $4 }'
}

# remove_tree FOLDER: FOLDER and all it holds, gone; made writable first only
# where something read-only keeps it (a build's or a copy's read-only
# folders), as that walk is a process more each time.
remove_tree() {
  rm -rf -- "$1" 2>/dev/null || { chmod -R u+w -- "$1" 2>/dev/null || :; rm -rf -- "$1"; }
}

# openssl, trusting no certificate of the machine's own: its default
# certificate file and folder (which SSL_CERT_FILE and SSL_CERT_DIR would
# name) are never loaded, so none of them can complete a chain, and a start
# does not spend 20 of its 25 ms reading that bundle.
openssl() {
  SSL_CERT_FILE=/dev/null SSL_CERT_DIR=/dev/null command openssl "$@"
}

# end_gnupg_daemons HOME: the agent and the rest that gpg started for the
# GnuPG home HOME, ended; none is asked to end where none was started (most
# uses of gpg start none), as that ask takes four processes.
end_gnupg_daemons() {
  local socket_folder
  socket_folder=$(gpgconf --homedir "$1" --list-dirs socketdir 2>/dev/null) || socket_folder=$1
  ! compgen -G "$socket_folder/S.*" >/dev/null ||
    gpgconf --homedir "$1" --kill all 2>/dev/null || :
}

# One build at a time in this checkout: a second scripts/test or scripts/run
# waits here, saying so, rather than linking the same files at the same time.
# The lock is this shell's alone: what it runs goes through unlocked, so that
# nothing it starts, nor what that leaves running, holds the lock after it.
hold_the_build() {
  mkdir -p build
  exec 9>build/.lock
  if ! flock -n 9; then
    echo "$0: waiting for the other build in this checkout to finish" >&2
    flock 9
  fi
}

# unlocked COMMAND...: runs COMMAND without the build's lock.
unlocked() {
  "$@" 9>&-
}
