#!/bin/sh
# Every test name must be one a person can type after ctest -R: printable
# ASCII without blanks, no "# GetParam() = ..." tail, no pointer value, and
# no table row that is only numbered (a row without a name).
#   test_names.sh BUILD_DIR
set -eu
names=$(ctest --test-dir "$1" -N | sed -n 's/^ *Test *#[0-9]*: //p')
[ -n "$names" ] || { echo "ctest lists no tests in $1" >&2; exit 1; }
bad=$(printf '%s\n' "$names" | LC_ALL=C grep -v -E '^[A-Za-z0-9_.:/-]+$' || true)
unnamed=$(printf '%s\n' "$names" | grep -E '/[0-9]+$' || true)
pointers=$(printf '%s\n' "$names" | grep -E '0x[0-9a-fA-F]{4,}' || true)
status=0
if [ -n "$bad" ]; then
    echo "test names with blanks, bytes outside printable ASCII or value tails:"
    printf '%s\n' "$bad" | sed 's/^/  /'
    status=1
fi
if [ -n "$unnamed" ]; then
    echo "table rows without a name (give INSTANTIATE_TEST_SUITE_P a name generator):"
    printf '%s\n' "$unnamed" | sed 's/^/  /'
    status=1
fi
if [ -n "$pointers" ]; then
    echo "test names holding pointer values:"
    printf '%s\n' "$pointers" | sed 's/^/  /'
    status=1
fi
[ "$status" -eq 0 ] && echo "$(printf '%s\n' "$names" | wc -l) test names, all typeable"
exit "$status"
