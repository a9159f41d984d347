# shellcheck shell=bash disable=SC2004,SC2034,SC2154,SC2317 # verify.sh declares the check's state (its maps too), and runs the steps through its table
# The checksum's step: it reads the checksum file beside the zip and hands
# on its path (checksum), which the OpenPGP signature signs.

# The checksum: the zip's SHA-256, for the zip's own name, in any form
# that sha256sum -c reads (checksum_for). (A browser may have renamed a
# second download of the zip: the checksum is looked for under either
# name.)
check_checksum() {
  local hash given_hash
  hash=$(sha256sum <"$zip" | cut -d' ' -f1)
  checksum=$zip$checksum_suffix
  [ -f "$checksum" ] || checksum=$(dirname -- "$zip")/$zip_name$checksum_suffix
  if [ ! -f "$checksum" ]; then
    step checksum "not checked" "there is no $zip_name$checksum_suffix beside the zip"
  elif ! given_hash=$(checksum_for "$checksum" "$zip_name"); then
    step checksum "not checked" "$zip_name$checksum_suffix has no line for $zip_name that sha256sum -c would read"
  elif [ "$given_hash" = "$hash" ]; then
    step checksum passed "$zip_name$checksum_suffix holds the zip's SHA-256"
  else
    step checksum failed "$zip_name$checksum_suffix does not hold the zip's SHA-256 for $zip_name, which is $hash"
  fi
}

# checksum_for FILE NAME: the SHA-256, in lower case, that the checksum
# FILE (its first 1000 bytes) gives for NAME, read as GNU sha256sum -c
# reads a line: a CR before its end and blanks before it left out, a
# leading \ saying that its name is escaped; then "HASH NAME", one blank
# between, and then a space or a * (binary mode) that is not the name's,
# or BSD's "SHA256 (NAME) = HASH". A name is NAME with ./ before it too.
# Fails where no line names NAME.
checksum_for() {
  local line name hash escaped
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%$'\r'}
    line=${line#"${line%%[! $'\t']*}"}
    escaped=''
    if [[ $line == \\* ]]; then escaped=yes line=${line:1}; fi
    if [[ $line =~ ^SHA256\ ?\((.*)\)\ ?=\ ([0-9A-Fa-f]{64})$ ]]; then
      name=${BASH_REMATCH[1]} hash=${BASH_REMATCH[2]}
    elif [[ $line =~ ^([0-9A-Fa-f]{64})[\ $'\t'][\ *]?(.+)$ ]]; then
      hash=${BASH_REMATCH[1]} name=${BASH_REMATCH[2]}
    else
      continue
    fi
    if [ -n "$escaped" ]; then
      name=${name//\\\\/$'\001'} name=${name//\\n/$'\n'} name=${name//$'\001'/\\}
    fi
    while [[ $name == ./* ]]; do name=${name#./}; done
    if [ "$name" = "$2" ]; then
      printf '%s' "${hash,,}"
      return 0
    fi
  done < <(head -c 1000 -- "$1")
  return 1
}
