#!/bin/sh
# Runs the z-level chain on the sample zone of make_zone.py in a fresh
# directory and lists the files it leaves in the exchange directory.
# usage: examples/run_chain.sh [build directory] [work directory]
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build/default}" && pwd)
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/kvl-example.XXXXXX")}
rm -rf "$work/home" "$work/env" "$work/zone" "$work/tmp"
python3 "$here/make_zone.py" "$work"
run() {
  env -i KVLHOME="$work/home" KVLZONE="$work/zone" KVLTMPDIR="$work/tmp" \
    KVLUNITS=mm KVLLANG=eng TXTPATH="$work/home" PATH=/usr/bin:/bin \
    "$build/$1" </dev/null && status=0 || status=$?
  echo "$1: exit status $status"
}
run zlslice
ls -l "$work/tmp"
