#!/bin/bash
# Runs the vok tool over every movie of a corpus directory and fails on a
# crash or a sanitizer report. A clean refusal (exit 1 with one reason line)
# is fine for a truly broken file; the refused files and reasons are listed.
# Usage: scripts/corpus-check.sh VOK_BINARY CORPUS_DIR
set -uo pipefail
tool="$1"
corpus="$2"
if [ ! -d "$corpus" ]; then
    echo "corpus-check: no corpus at $corpus, skipped"
    exit 0
fi
log="$(mktemp)"
failures=0
# Each line: a name and the arguments after the file (the file goes first).
run_command() {
    local name="$1"; shift
    local opened=0 refused=0
    for movie in "$corpus"/*.swf; do
        "$tool" "$name" "$movie" "$@" >/dev/null 2>"$log"
        status=$?
        if grep -q -E "ERROR: (Address|Leak|Undefined)Sanitizer|runtime error:" "$log"; then
            echo "corpus-check: $name $(basename "$movie"): sanitizer report"; head -30 "$log"; failures=$((failures + 1))
        elif [ $status -eq 0 ]; then
            opened=$((opened + 1))
        elif [ $status -eq 1 ]; then
            refused=$((refused + 1)); echo "corpus-check: $name refused $(tail -1 "$log")"
        else
            echo "corpus-check: $name $(basename "$movie"): crashed or failed with status $status"; tail -20 "$log"; failures=$((failures + 1))
        fi
    done
    echo "corpus-check: vok $name: $opened ok, $refused refused"
}
run_command info
# Scripts run too: 300 frames with the variables and traces printed.
run_command timeline --frames 300 --vars --trace
frames="$(mktemp -d)"
run_command render --out "$frames" --frames 0-9 --quality high
rm -rf "$frames"
rm -f "$log"
if [ $failures -ne 0 ]; then
    echo "corpus-check: $failures failures"
    exit 1
fi
exit 0
