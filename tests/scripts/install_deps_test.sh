#!/bin/sh
# scripts/install-deps.sh calls apt-get, through sudo for an ordinary user,
# only for packages that are not installed, and neither when all are.
#   install_deps_test.sh SOURCE_DIR
set -u
install=$1/scripts/install-deps.sh
list=$1/scripts/debian-packages.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

# Stand-ins for apt-get and sudo that record how they were called. The work
# folder may lie where nobody else can enter (a checkout in a 0700 home), so
# everyone reaches it through descriptor 9, which passes the folders above it.
mkdir "$work/bin" "$work/calls"
chmod 777 "$work/calls"
exec 9<"$work"
reach=/proc/self/fd/9
for tool in apt-get sudo; do
    cat >"$work/bin/$tool" <<STUB
#!/bin/sh
echo "\$*" >>"$reach/calls/$tool"
[ "$tool" = sudo ] && exec "\$@"
exit 0
STUB
    chmod 755 "$work/bin/$tool"
done
run() { env PATH="$reach/bin:$PATH" "$@" >"$work/out.txt" 2>&1; }
calls() { cat "$work/calls/$1" 2>/dev/null; }

run "$install" || fail "failed on a machine that has every package: $(cat "$work/out.txt")"
[ -z "$(calls apt-get)$(calls sudo)" ] || fail "called apt-get or sudo with everything installed: $(calls apt-get) $(calls sudo)"

# A package every system has and one that cannot be installed here.
absent=velmo-test-absent-package
dpkg-query -W "$absent" >/dev/null 2>&1 && { echo "SKIP: $absent is installed"; exit $((status == 0 ? 77 : 1)); }
printf '# comment\ndpkg\n\n%s\n' "$absent" >"$work/list.txt"
chmod 644 "$work/list.txt"
run "$install" "$work/list.txt" || fail "failed with the stand-in apt-get: $(cat "$work/out.txt")"
case $(calls apt-get) in
*"install "*"--no-install-recommends $absent") ;;
*) fail "apt-get was not asked for $absent alone: $(calls apt-get)" ;;
esac

# An ordinary user goes through sudo. The checkout may lie where nobody else
# can enter (a 0700 home), so that user runs a copy of the script.
rm -f "$work/calls/"*
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    mkdir "$work/scripts"
    cp "$install" "$work/scripts/install-deps.sh"
    chmod 755 "$work/scripts" "$work/scripts/install-deps.sh"
    run setpriv --reuid=65534 --regid=65534 --clear-groups "$reach/scripts/install-deps.sh" "$reach/list.txt" ||
        fail "failed as an ordinary user: $(cat "$work/out.txt")"
    case $(calls sudo) in
    *"apt-get install "*"$absent") ;;
    *) fail "an ordinary user's apt-get did not go through sudo: $(calls sudo)" ;;
    esac
else
    echo "note: not root or no setpriv; the ordinary user's sudo is not checked"
fi
exit "$status"
