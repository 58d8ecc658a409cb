#!/usr/bin/env bash
# Every package named in scripts/external-programs.txt is installed by scripts/install-deps.sh, and
# every outside program that the scripts, tests, benchmarks and fuzz harnesses run is on that list.
# A plain scan finds what they run:
# - shell scripts in scripts/, tests/, fuzz/ and .ci/: every command word (shell_commands.awk);
# - C++ in tests/ and fuzz/: the program that heads a command line in a string literal
#   (cpp_commands.awk), when this machine has a program of that name, as prose can look alike;
# - the interpreter of every script (its #! line) and each program CMake's find_program looks for.
# Functions the scripts define are not programs; shell builtins and the programs of every Debian
# system are ignored (the list below).
# usage: external_programs_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
here=tests/scripts
list=scripts/external-programs.txt
install=scripts/install-deps.sh
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

# Shell builtins, and programs of the packages that every Debian system has (Essential or of
# priority required: coreutils, util-linux, bsdutils, findutils, grep, sed, diffutils, mawk, mount,
# apt, dpkg), and sudo, the install script's way to root where it is not root already.
ignored=" . : [ break cd continue declare shopt echo eval exec exit export false kill local mapfile
    printf pwd read return set shift source test trap true type umask unset wait
    awk basename bash cat chmod chroot cmp cp cut date diff dirname env find grep head id ls md5sum mkdir
    df flock ln mkfifo mknod mktemp mount mv readlink rm script sed seq setpriv sh sleep sort stat tail
    taskset timeout touch xargs
    tr umount wc apt-get dpkg-query sudo "
ignored=${ignored//$'\n'/ }

# The packages of the install script: the words of its packages=( ... ) and packages+=( ... ).
installed=" $(sed -n -e '/^packages=(/,/^)/p' -e '/packages+=(/p' "$install" |
    sed -e 's/#.*//' -e 's/^.*(//' -e 's/).*$//' | tr -s ' \n' ' ') "

declare -A package_of
while read -r program package extra; do
    [[ -z $program || $program == \#* ]] && continue
    if [[ -z $package || -n $extra ]]; then
        fail "$list: \"$program $package $extra\" is not PROGRAM PACKAGE"
        continue
    fi
    package_of[$program]=$package
    [[ $installed == *" $package "* ]] ||
        fail "$install does not install $package, the package of $program"
done <"$list"

mapfile -t files < <(find scripts tests fuzz .ci -type f -not -path '*/corpus/*' | sort)
# The first line of each file that has one: FILE:1: LINE.
first_lines() { awk 'FNR == 1 { print FILENAME ":1: " $0; nextfile }' "${files[@]}"; }
mapfile -t shell_files < <({
    printf '%s\n' "${files[@]}" | grep '\.sh$'
    first_lines | grep -aE '^[^:]*:1: #!.*[/ ](ba)?sh( |$)' | cut -d: -f1
} | sort -u)
mapfile -t cpp_files < <(printf '%s\n' "${files[@]}" | grep -E '\.(cpp|h)$')

# FILE:LINE: PROGRAM, for everything run.
calls() {
    awk -f "$here/shell_commands.awk" "${shell_files[@]}"
    awk -f "$here/cpp_commands.awk" "${cpp_files[@]}" | while read -r place program; do
        if type -P "$program" >/dev/null; then echo "$place $program"; fi
    done
    first_lines | sed -n -E 's|^([^:]*:1:) #! *[^ ]*/(env +)?([^ /]+).*$|\1 \3|p'
    grep -rnoE --include=CMakeLists.txt --include='*.cmake' \
        'find_program\( *[A-Za-z0-9_]+ +[A-Za-z0-9_.+-]+' . |
        sed -E 's|^\./([^:]*:[0-9]+):.* ([^ ]+)$|\1: \2|'
}

functions=" $(grep -ohE '^ *(function +)?[A-Za-z_][A-Za-z0-9_-]* *\(\)' "${shell_files[@]}" |
    sed -E -e 's/^ *(function +)?//' -e 's/ *\(\)$//' | sort -u | tr '\n' ' ') "

found=0
while read -r place program; do
    [[ $ignored == *" $program "* || $functions == *" $program "* ]] && continue
    found=$((found + 1))
    [[ -n ${package_of[$program]:-} ]] || fail "${place%:} runs $program, which is not in $list"
done < <(calls)

if [ $status -eq 0 ]; then
    echo "PASS: ${#package_of[@]} programs listed, their packages installed; $found calls, all listed"
fi
exit $status
