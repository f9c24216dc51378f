#!/bin/sh
# Every C++ file git tracks follows .clang-format. Exits 77 (skipped) when
# there is nothing to check it with.
#   clang_format_test.sh CLANG_FORMAT   (run in the source folder)
clang_format=$1
case $clang_format in
*-NOTFOUND | "") echo "SKIP: clang-format is not installed"; exit 77 ;;
esac
command -v git >/dev/null || { echo "SKIP: git is not installed, so the sources cannot be listed"; exit 77; }
git rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
    { echo "SKIP: not a git checkout (an unpacked source archive?), so the sources cannot be listed"; exit 77; }
git ls-files -z '*.cpp' '*.h' | xargs -0 "$clang_format" --dry-run --Werror
