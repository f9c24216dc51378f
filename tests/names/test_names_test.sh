#!/bin/sh
# test_names.sh refuses the kinds of names it is there to keep out, then
# checks the names of this build's tests.
#   test_names_test.sh BUILD_DIR
set -u
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

cat >"$work/CTestTestfile.cmake" <<'CTEST'
add_test([=[Cases/Fine.Name/Typeable]=] true)
add_test([=[Cases/Row.Unnamed/3]=] true)
add_test([=[Cases/Row.Tail/inside  # GetParam() = inside]=] true)
add_test([=[Cases/Row.Bytes/"ａ"]=] true)
add_test([=[Cases/Row.Pointer/0x7ffd5e8c1a40]=] true)
CTEST
if sh "$here/test_names.sh" "$work" >"$work/out.txt" 2>&1; then
    echo "FAIL: passed names it must refuse" >&2
    status=1
fi
for bad in Row.Unnamed Row.Tail Row.Bytes Row.Pointer; do
    grep -q "$bad" "$work/out.txt" || { echo "FAIL: did not name $bad" >&2; status=1; }
done
if grep -q Fine.Name "$work/out.txt"; then
    echo "FAIL: refused a typeable name" >&2
    status=1
fi
[ "$status" -eq 0 ] || cat "$work/out.txt" >&2

sh "$here/test_names.sh" "$1" || status=1
exit "$status"
