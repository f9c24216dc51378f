#!/bin/sh
# scripts/clang-tidy-cached.py checks a file again exactly when something it
# is checked with changed since it last passed, and never remembers a failure.
# A small project of its own, changed step by step; each step names the files
# it must check and the status it must end with.
#   clang_tidy_cache_test.sh SOURCE_DIR CLANG_TIDY CXX
set -u
script=$1/scripts/clang-tidy-cached.py
clang_tidy=$2
cxx=$3
case $clang_tidy in
*-NOTFOUND | "") echo "SKIP: clang-tidy is not installed"; exit 77 ;;
esac
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

cd "$work" || exit 1
mkdir src build
cat >src/.clang-tidy <<'CONFIG'
Checks: '-*,modernize-use-nullptr'
WarningsAsErrors: '*'
CONFIG
printf 'inline int* none() { return nullptr; }\n' >src/shared.h
printf '#include "shared.h"\nint* a() { return none(); }\n' >src/a.cpp
printf 'int b() { return 1; }\n' >src/b.cpp
# clang-tidy, through a stand-in that can first edit a file as if someone
# saved it between the look at the sources and the check (while.sh).
cat >tidy.sh <<TIDY
#!/bin/sh
[ "\$1" != --version ] && [ -f "$work/while.sh" ] && . "$work/while.sh" && rm "$work/while.sh"
exec "$clang_tidy" "\$@"
TIDY
chmod +x tidy.sh
commands() {
    python3 - "$work" "$cxx" "$*" <<'PY'
import json, sys
work, cxx, extra = sys.argv[1:]
print(json.dumps([{"directory": f"{work}/build", "file": f"{work}/src/{name}.cpp",
                   "command": f"{cxx} -std=c++20 {extra} -o {name}.o -c {work}/src/{name}.cpp"}
                  for name in ("a", "b")]))
PY
}
commands "" >build/compile_commands.json

# step NAME STATUS CHECKED CHANGE: makes the change (shell words, run here),
# runs the check and compares.
step() {
    eval "$4" || { fail "$1: the change failed"; return; }
    CLANG_TIDY=$work/tidy.sh python3 "$script" "$work/src" "$work/build" >out.txt 2>&1
    got=$?
    checked=$(sed 's|.*/||' build/clang-tidy-checked.txt | tr '\n' ' ')
    [ "$got" -eq "$2" ] || { fail "$1: ended with $got, not $2"; cat out.txt >&2; }
    [ "$checked" = "$3" ] || fail "$1: checked '$checked', not '$3'"
}

step first_run_checks_every_file 0 "a.cpp b.cpp " :
step rerun_checks_none 0 "" :
step touched_file_is_not_changed 0 "" "touch src/a.cpp src/shared.h"
step changed_header_rechecks_its_includer 0 "a.cpp " "echo '// changed' >>src/shared.h"
step changed_compile_command_rechecks_all 0 "a.cpp b.cpp " "commands -DCHANGED >build/compile_commands.json"
step changed_config_rechecks_all 0 "a.cpp b.cpp " "echo 'HeaderFilterRegex: \".*\"' >>src/.clang-tidy"
step new_include_is_followed 0 "a.cpp " "printf '#include \"more.h\"\n' >src/more.h.tmp && cat src/a.cpp >>src/more.h.tmp && mv src/more.h.tmp src/a.cpp && : >src/more.h"
step new_header_change_rechecks 0 "a.cpp " "echo 'inline int more() { return 0; }' >src/more.h"
step broken_file_fails 1 "b.cpp " "cp src/b.cpp b.good && printf 'int* b() { return 0; }\n' >src/b.cpp"
step broken_file_fails_again 1 "b.cpp " :
step broken_header_fails_its_includer 1 "a.cpp b.cpp " "printf 'inline int* none() { return 0; }\n' >src/shared.h"
step mended_files_pass_from_before 0 "" "cp b.good src/b.cpp && echo 'inline int* none() { return nullptr; }' >src/shared.h && echo '// changed' >>src/shared.h"
step edited_while_checked_is_not_kept 0 "b.cpp " "printf 'int* b() { return 0; }\\n' >b.broken && echo 'cp b.good src/b.cpp' >while.sh && cp b.broken src/b.cpp"
step edited_back_is_checked 1 "b.cpp " "cp b.broken src/b.cpp"
exit "$status"
