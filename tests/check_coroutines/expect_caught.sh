#!/usr/bin/env bash
# Runs tools/check-coroutines over its cases file: it must fail and report exactly the lines that
# end in "// caught", no more and no fewer.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
cases=tests/check_coroutines/cases.cpp
if output=$(tools/check-coroutines "$cases" 2>&1); then
  echo "check-coroutines passed its cases file" >&2
  exit 1
fi
expected=$(grep -n '// caught$' "$cases" | cut -d: -f1)
reported=$(grep -E "^$cases:[0-9]+:" <<<"$output" | cut -d: -f2 | sort -nu)
if [ "$expected" != "$reported" ]; then
  echo "$output"
  echo "missed (line numbers): $(comm -23 <(sort <<<"$expected") <(sort <<<"$reported") | tr '\n' ' ')" >&2
  echo "wrongly reported:      $(comm -13 <(sort <<<"$expected") <(sort <<<"$reported") | tr '\n' ' ')" >&2
  exit 1
fi
echo "check-coroutines caught all $(wc -l <<<"$expected") cases and nothing else"
