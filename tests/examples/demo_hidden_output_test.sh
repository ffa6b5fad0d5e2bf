#!/usr/bin/env bash
# The demonstration (scripts/demo.sh) when a host's output cannot be shown:
# its printer (tail) cannot open the host's output file, as happened when it
# looked for the file before the host's shell had made it. The hosts' own
# checks read the files and pass; the script must fail all the same, and say
# why.
#
#   demo_hidden_output_test.sh DEMO_SCRIPT STAND_IN HOST OBJC_HOST WORK_DIR
set -uo pipefail
demo="$1"
work="$5"

rm -rf "$work"
mkdir -p "$work/bin"
cat >"$work/bin/tail" <<'STUB'
#!/bin/sh
echo "tail: cannot open the file for reading: No such file or directory" >&2
exit 1
STUB
chmod +x "$work/bin/tail"

PATH="$work/bin:$PATH" bash "$demo" --stand-in "$2" --host "$3" \
  --objc-host "$4" --work-dir "$work/demo" >"$work/demo.out" 2>&1
status=$?
cat "$work/demo.out"

failed=0
[ "$status" -eq 1 ] || { echo "FAILED: exit status $status"; failed=1; }
for process in bob alice; do
  grep -q "^demo: the $process process's lines could not be shown" \
    "$work/demo.out" || {
    echo "FAILED: the $process process's hidden lines are not told"
    failed=1
  }
done
[ "$failed" -eq 0 ] && echo "== all passed"
exit "$failed"
