#!/usr/bin/env bash
# The layering check on small trees made here: a tree that keeps its layers
# passes, and each kind of fault in it is found and named.
set -euo pipefail
checker=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A clean tree: repair/low, repair/high above it, a front end on the public
# header, and a test that may include anything.
make_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/repair/low" "$work/tree/repair/high" "$work/tree/cli"
  cd "$work/tree"
  git init -q .
  printf '# engine\nMay include: nothing\n\n## Public headers\n\n- `repair/high/high.h`\n' \
    > repair/README.md
  printf '# low\nMay include: nothing\n' > repair/low/README.md
  printf '# high\nMay include: repair/low\n' > repair/high/README.md
  printf '# cli\nMay include: the public headers\n' > cli/README.md
  printf '#pragma once\nint Low();\n' > repair/low/low.h
  printf '#include "repair/low/low.h"\nint Low() { return 1; }\n' > repair/low/low.cc
  printf '#pragma once\n#include "repair/low/low.h"\nint High();\n' > repair/high/high.h
  printf '#include "repair/high/high.h"\n#include "repair/low/low.h"\n' > repair/low/low_test.cc
  printf '#include "repair/high/high.h"\nint main() { return High(); }\n' > cli/main.cc
}

expect() {  # expect STATUS PATTERN DESCRIPTION
  local status=0 output
  output=$(python3 "$checker" "$work/tree" 2>&1) || status=$?
  if [ "$status" -ne "$1" ] || ! grep -q -- "$2" <<<"$output"; then
    echo "FAIL: $3 (status $status):"
    echo "$output"
    failures=$((failures + 1))
  else
    echo "ok: $3"
  fi
}

make_tree
expect 0 "layering holds" "a tree that keeps its layers passes"

make_tree
printf '#pragma once\n#include "repair/high/high.h"\n' > repair/low/up.h
expect 1 "repair/low/up.h: includes repair/high/high.h" "an include from a folder above is found"

make_tree
printf '#pragma once\n#include "repair/low/b.h"\n' > repair/low/a.h
printf '#pragma once\n#include "repair/low/a.h"\n' > repair/low/b.h
expect 1 "include cycle: repair/low/a.h -> repair/low/b.h" "an include cycle is found"

make_tree
printf '#include "repair/low/low.h"\n' > cli/other.cc
expect 1 "cli/other.cc: includes repair/low/low.h" "a front end including an internal header is found"

make_tree
seq 1 701 | sed 's#^#// #' > repair/low/long.cc
expect 1 "repair/low/long.cc: 701 lines" "a source file over the line limit is found"

make_tree
printf '#include "repair/low/missing.h"\n' > repair/low/broken.cc
expect 1 "names no file of the tree" "an include of no file is found"

make_tree
seq 1 701 | sed 's#^#// #' > repair/low/long_test.cc
expect 0 "layering holds" "a long test is allowed"

if [ "$failures" -ne 0 ]; then
  echo "$failures cases failed"
  exit 1
fi
