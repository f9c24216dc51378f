#!/bin/sh
# The texts xgettext finds in the command line's sources and those of its
# Japanese catalogue are the same, each translated. Exits 77 (skipped)
# without gettext's tools.
#   catalogue_test.sh XGETTEXT MSGCMP CLI_FOLDER POT
xgettext=$1 msgcmp=$2 cli=$3 pot=$4
case "$xgettext $msgcmp" in
*-NOTFOUND*) echo "SKIP: gettext's tools are not installed"; exit 77 ;;
esac
set -e
"$xgettext" --from-code=UTF-8 --language=C++ --keyword=Tr:1 --keyword=TrN:1,2 \
    --keyword=ForCatalogue:1 --no-location -o "$pot" "$cli"/*.cpp
# Each text of the program has a translation ...
"$msgcmp" "$cli/po/ja.po" "$pot"
# ... and each translated text is still the program's.
"$msgcmp" --use-untranslated "$pot" "$cli/po/ja.po"
