#!/usr/bin/env bash
# clang-tidy (.clang-tidy) over the C++ sources of the library, tools and simulator
# that changed since BASE: ./scripts/tidy.sh [BASE]. BASE defaults to 10 commits back,
# or the first commit in a shorter history; "all" checks every source (some minutes a
# core). A changed header brings in the sources of its folder; a change of blanks
# alone (a reformat) brings in nothing. Needs the compile commands of the release build
# (scripts/test.sh release makes them); any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
base="${1:-HEAD~10}"
database=build/release
[ -f "$database/compile_commands.json" ] || { echo "tidy.sh: no $database/compile_commands.json: run scripts/test.sh release first" >&2; exit 2; }
command -v run-clang-tidy >/dev/null || scripts/apt_install.sh clang-tidy

sources() { git ls-files -- 'src/*.cpp' 'tools/*.cpp' 'simulator/*.cpp'; }
if [ "$base" = all ]; then
  files=$(sources)
else
  git rev-parse -q --verify "$base^{commit}" >/dev/null || base=$(git rev-list --max-parents=0 HEAD | tail -1)
  changed=$(git diff --name-only --diff-filter=d "$base" HEAD -- src tools simulator |
            while read -r file; do git diff --quiet -w "$base" HEAD -- "$file" || echo "$file"; done)
  folders=$(printf '%s\n' "$changed" | grep -E '\.(h|def)$' | xargs -r -n1 dirname | sort -u)
  files=$( { printf '%s\n' "$changed" | grep -E '\.cpp$' || true
             for folder in $folders; do git ls-files -- "$folder/*.cpp"; done; } | sort -u)
fi
if [ -z "$files" ]; then
  echo "tidy.sh: no changed sources since $base"
  exit 0
fi
echo "tidy.sh: $(printf '%s\n' "$files" | wc -l) sources"
# shellcheck disable=SC2086
run-clang-tidy -quiet -p "$database" -j "$(nproc)" $(printf '%s\n' "$files" | sed "s|^|$PWD/|")
