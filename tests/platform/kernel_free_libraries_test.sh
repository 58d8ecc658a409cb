#!/usr/bin/env bash
# A codec user loads no kernel stand-in: neither the codec library nor Glyphcast needs the
# platform's kernel library, directly or through a library of this build that it needs.
# usage: kernel_free_libraries_test.sh LIB_DIR LIBRARY...
set -euo pipefail
lib_dir=$1
shift

# The libraries of this build that a library needs, itself included, one a line.
closure() {
    local pending=("$1") seen=() library needed
    while ((${#pending[@]})); do
        library=${pending[0]}
        pending=("${pending[@]:1}")
        [[ " ${seen[*]} " == *" $library "* ]] && continue
        seen+=("$library")
        echo "$library"
        while read -r needed; do
            [[ -e $lib_dir/$needed ]] && pending+=("$needed")
        done < <(readelf -d "$lib_dir/$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    done
}

status=0
for library in "$@"; do
    [[ -e $lib_dir/$library ]] || { echo "missing: $lib_dir/$library" >&2; exit 1; }
    while read -r part; do
        if readelf -d "$lib_dir/$part" | grep -q 'NEEDED.*libplatform_kernel'; then
            echo "$library needs the kernel stand-in through $part" >&2
            status=1
        fi
    done < <(closure "$library")
done
[[ $status -eq 0 ]] && echo "no kernel stand-in in: $*"
exit $status
