#!/usr/bin/env bash
# package/version.cmake gives every commit its own version, in Debian's order: a repository of
# its own gets commits one after another, and each version must sort above the one before (and
# above 0.14, the one version of every build before), name its commit, and say when tracked files
# differ from it; a tree without git, alone or unpacked inside another repository, says so.
#   tst_version.sh cmake-program
set -uo pipefail
cmake="${1:-cmake}"
script="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/package/version.cmake"
work="$(mktemp -d --tmpdir tonwick-version.XXXXXX)"
trap 'rm -rf "$work"' EXIT
failed=0
ok() { echo "ok    $*"; }
fail() { echo "FAIL  $*"; failed=1; }

# The version and the commit of the tree $1, as two words.
facts() { "$cmake" -DTONWICK_SOURCE_DIR="$1" -DTONWICK_BASE_VERSION=0.14 -P "$script" | head -n2 | tr '\n' ' '; }
commit() { git -C "$work/repo" -c user.name=Tester -c user.email=tester@localhost commit -q --allow-empty -m "$1"; }

git init -q "$work/repo"
echo one >"$work/repo/file"
git -C "$work/repo" add file
previous=0.14
for n in 1 2 3; do
    commit "commit $n"
    read -r version id <<<"$(facts "$work/repo")"
    head="$(git -C "$work/repo" rev-parse HEAD)"
    if [ "$version" = "0.14.$n" ] && [ "$id" = "$head" ]; then
        ok "commit $n: $version, $id"
    else
        fail "commit $n: '$version $id', expected '0.14.$n $head'"
    fi
    if dpkg --compare-versions "$version" gt "$previous"; then
        ok "$version sorts after $previous"
    else
        fail "$version does not sort after $previous: apt would not install it over that"
    fi
    previous="$version"
done

echo two >"$work/repo/file"
read -r version id <<<"$(facts "$work/repo")"
[ "$id" = "$head-dirty" ] && ok "a changed tracked file: $id" || fail "a changed tracked file gives '$id', expected '$head-dirty'"

mkdir "$work/tarball"
git -C "$work/repo" archive HEAD | tar -x -C "$work/tarball"
read -r version id <<<"$(facts "$work/tarball")"
[ "$version $id" = "0.14+nogit unknown" ] && ok "no git: $version, $id" || fail "no git gives '$version $id'"
mkdir "$work/repo/unpacked"
git -C "$work/repo" archive HEAD | tar -x -C "$work/repo/unpacked"
read -r version id <<<"$(facts "$work/repo/unpacked")"
[ "$version $id" = "0.14+nogit unknown" ] && ok "inside another repository: $version, $id" \
    || fail "a tree unpacked inside another repository takes its history: '$version $id'"
exit "$failed"
