#!/usr/bin/env bash
# The project's own checks of its tracked files: the C++ is formatted as
# .clang-format says (a dry run: nothing is changed), the Python passes
# pyflakes and the shell scripts pass shellcheck. Prints every finding and
# exits non-zero on any. To format the C++: clang-format -i <file>.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
status=0

mapfile -t cpp < <(git ls-files '*.cpp' '*.hpp' '*.h')
if ((${#cpp[@]})); then
  clang-format --dry-run --Werror "${cpp[@]}" || status=1
fi

mapfile -t python < <(git ls-files '*.py')
if ((${#python[@]})); then
  pyflakes3 "${python[@]}" || status=1
fi

# Shell scripts: *.sh, and the extensionless ones their first line names.
mapfile -t shell < <(git ls-files '*.sh')
while IFS= read -r file; do
  [[ $file == *.sh ]] || shell+=("$file")
done < <(git ls-files -z | xargs -0 grep -lIE '^#!(/usr)?/bin/(env )?(ba)?sh' --)
if ((${#shell[@]})); then
  shellcheck -x "${shell[@]}" || status=1
fi

exit "$status"
