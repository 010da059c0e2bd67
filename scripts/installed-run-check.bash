# Sourced by the package checks. Runs an installed program in a small tree and compares its
# standard output, standard error, MATCH.log and exit status byte for byte with what they must be.
#
# The tree: quarrowfix.dat lists a9993e364706816aba3e25717850c26c9cd0d89d, the SHA-1 of the
# three bytes "abc" (the first example of FIPS 180), and sub/found.png holds those three bytes.

run_failures=0

# Compares one stream with its expected bytes; on a difference shows both, with line ends and
# other control characters made visible.
compare_stream() {
  local label=$1 stream=$2 expected=$3 actual=$4
  if cmp -s "$expected" "$actual"; then
    return 0
  fi
  echo "FAIL: $label: $stream differs (- expected, + actual):" >&2
  diff -u <(cat -A "$expected") <(cat -A "$actual") >&2 || true
  run_failures=$((run_failures + 1))
}

compare_status() {
  local label=$1 expected=$2 actual=$3
  if [[ $actual != "$expected" ]]; then
    echo "FAIL: $label: exit status $actual, expected $expected" >&2
    run_failures=$((run_failures + 1))
  fi
}

# Runs COMMAND in a fresh directory made by SETUP (a function given the directory), with its
# streams in files beside that directory. Sets run_dir and run_status.
run_in_tree() {
  local setup=$1
  shift
  run_dir=$(mktemp -d)
  mkdir "$run_dir/tree"
  "$setup" "$run_dir/tree"
  run_status=0
  (cd "$run_dir/tree" && exec "$@" </dev/null >"$run_dir/stdout" 2>"$run_dir/stderr") ||
    run_status=$?
}

tree_with_one_image() {
  mkdir "$1/sub"
  printf 'a9993e364706816aba3e25717850c26c9cd0d89d  Lost_image.png\n' >"$1/quarrowfix.dat"
  printf 'abc' >"$1/sub/found.png"
}

tree_without_database() {
  printf 'abc' >"$1/found.png"
}

banner_text() {
  local eol=$1
  printf '%s' "Quarrow Image Recovery Program v0.4$eol" \
    "Copyright (C) 2026 the imgrecover developers.$eol" \
    "Released under the MIT License; see the LICENSE file or$eol" \
    "https://opensource.org/licenses/MIT$eol" "$eol"
}

# check_one_image_run LABEL SEPARATOR LINE_END LOG_MARK COMMAND...
# The match is reported on standard output and in MATCH.log, both directories are scanned, and
# the run ends with 0.
check_one_image_run() {
  local label=$1 sep=$2 eol=$3 mark=$4
  shift 4
  run_in_tree tree_with_one_image "$@"
  local path=".${sep}sub${sep}found.png"
  local summary="${eol}Search completed. 1 matching file found.${eol}"
  printf '%s' "MATCH: $path$eol" >"$run_dir/expected.stdout"
  {
    banner_text "$eol"
    printf '%s' "Matching files will be written to MATCH.log.$eol" \
      "Recursively scanning the current directory for matches...$eol$eol" \
      "Scanning: .$eol" "Scanning: .${sep}sub$eol" "$summary"
  } >"$run_dir/expected.stderr"
  {
    printf '%s' "$mark"
    banner_text "$eol"
    printf '%s' "List of files matching the Quarrow wiki database:$eol$eol" "$path$eol" "$summary"
  } >"$run_dir/expected.log"
  compare_stream "$label" "standard output" "$run_dir/expected.stdout" "$run_dir/stdout"
  compare_stream "$label" "standard error" "$run_dir/expected.stderr" "$run_dir/stderr"
  if [[ -f $run_dir/tree/MATCH.log ]]; then
    compare_stream "$label" MATCH.log "$run_dir/expected.log" "$run_dir/tree/MATCH.log"
  else
    echo "FAIL: $label: no MATCH.log" >&2
    run_failures=$((run_failures + 1))
  fi
  compare_status "$label" 0 "$run_status"
  rm -rf "$run_dir"
}

# check_missing_database_run LABEL LINE_END COMMAND...
# Without quarrowfix.dat the run ends after the banner and one message, creates no MATCH.log and
# ends with 255 (-1 on Windows).
check_missing_database_run() {
  local label=$1 eol=$2
  shift 2
  run_in_tree tree_without_database "$@"
  : >"$run_dir/expected.stdout"
  {
    banner_text "$eol"
    printf '%s' "Error: Could not open quarrowfix.dat.$eol"
  } >"$run_dir/expected.stderr"
  compare_stream "$label" "standard output" "$run_dir/expected.stdout" "$run_dir/stdout"
  compare_stream "$label" "standard error" "$run_dir/expected.stderr" "$run_dir/stderr"
  if [[ -e $run_dir/tree/MATCH.log ]]; then
    echo "FAIL: $label: MATCH.log was created" >&2
    run_failures=$((run_failures + 1))
  fi
  compare_status "$label" 255 "$run_status"
  rm -rf "$run_dir"
}

# check_restore_run LABEL SEPARATOR LINE_END SCANNER RESTORE...
# After the scanner SCANNER (a command word list in one string) has run in the one-image tree,
# RESTORE copies the image into recovered/ under its listed name, writes RESTORE.log and an
# empty MISSING.log, says its summary and ends with 0.
check_restore_run() {
  local label=$1 sep=$2 eol=$3 scanner=$4
  shift 4
  run_in_tree tree_with_one_image sh -c "$scanner >/dev/null 2>&1 && exec \"\$@\"" restore "$@"
  printf '%s' "1 of 1 images are in recovered, under 1 of 1 names; 0 names are missing (MISSING.log).$eol" \
    >"$run_dir/expected.stdout"
  : >"$run_dir/expected.stderr"
  printf '%s' "Lost_image.png	Lost_image.png	.${sep}sub${sep}found.png$eol" >"$run_dir/expected.restore"
  : >"$run_dir/expected.missing"
  printf 'abc' >"$run_dir/expected.image"
  compare_stream "$label" "standard output" "$run_dir/expected.stdout" "$run_dir/stdout"
  compare_stream "$label" "standard error" "$run_dir/expected.stderr" "$run_dir/stderr"
  local file
  for file in restore:RESTORE.log missing:MISSING.log image:recovered/Lost_image.png; do
    if [[ -f $run_dir/tree/${file#*:} ]]; then
      compare_stream "$label" "${file#*:}" "$run_dir/expected.${file%%:*}" "$run_dir/tree/${file#*:}"
    else
      echo "FAIL: $label: no ${file#*:}" >&2
      run_failures=$((run_failures + 1))
    fi
  done
  compare_status "$label" 0 "$run_status"
  rm -rf "$run_dir"
}
