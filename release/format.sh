# shellcheck shell=bash
# shellcheck disable=SC2034 # what it reads is for those who source it
# The one reader of a Format's file in bash (release/format-N.txt, its
# words told in its own comments), sourced by the receiver's check and by
# the release's cases; CMake reads it in shared.cmake. Both refuse a word
# that they do not know: a Format's file that a reader misreads would be a
# release that it misjudges.

# newest_format FOLDER: the number of the newest Format whose file FOLDER
# holds (0 where it holds none).
newest_format() {
  local file newest=0 number
  for file in "$1"/format-*.txt; do
    number=${file##*/format-} number=${number%.txt}
    [[ ! $number =~ ^[1-9][0-9]*$ ]] || [ "$number" -le "$newest" ] || newest=$number
  done
  echo "$newest"
}

# read_format_file FILE: the Format that FILE gives, whole, into these: its
# number (format_number); the folder's and the files' suffixes
# (format_folder_suffix, format_checksum_suffix, format_signature_suffix);
# the folder's entries in the file's order (format_entries), each one's
# role, mode and largest size (format_role_of, format_mode_of,
# format_largest_of); BUILDINFO.txt's fields in order (format_fields), each
# one's kind (format_kind_of); the entries' earliest and latest times
# (format_earliest_time, format_latest_time). A word it does not know, or
# a line of another shape, fails it, naming the line.
read_format_file() {
  format_number='' format_folder_suffix='' format_checksum_suffix=''
  format_signature_suffix='' format_earliest_time='' format_latest_time=''
  format_entries=() format_fields=()
  declare -gA format_role_of=() format_mode_of=() format_largest_of=() format_kind_of=()
  local line word values=()
  while IFS= read -r line || [ -n "$line" ]; do
    [[ -n $line && $line != '#'* ]] || continue
    read -r word values <<<"$line"
    read -ra values <<<"$values"
    case $word:${#values[@]} in
      format:1) format_number=${values[0]} ;;
      folder_suffix:1) format_folder_suffix=${values[0]} ;;
      checksum_suffix:1) format_checksum_suffix=${values[0]} ;;
      signature_suffix:1) format_signature_suffix=${values[0]} ;;
      entry:4) format_entries+=("${values[0]}")
        format_role_of[${values[0]}]=${values[1]}
        format_mode_of[${values[0]}]=${values[2]}
        format_largest_of[${values[0]}]=${values[3]} ;;
      field:2) format_fields+=("${values[0]}") format_kind_of[${values[0]}]=${values[1]} ;;
      entries_time:2) format_earliest_time=${values[0]} format_latest_time=${values[1]} ;;
      *) echo "$1: a line that no Format has: $line" >&2
        return 1 ;;
    esac
  done <"$1"
}
