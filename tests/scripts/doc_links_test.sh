#!/usr/bin/env bash
# Every link and every path the documents name must exist: the README, the
# files under docs/ and the README.md of each folder. Checked are markdown
# links ([text](target), with their #anchor against the target's headings)
# and paths in backquotes that start with a folder of the tree. Paths with a
# placeholder (<name>) and build or run outputs (build/, out/) are left out.
#
#   doc_links_test.sh <source tree>
set -u
root=${1:?usage: doc_links_test.sh <source tree>}
cd "$root" || exit 1

docs=(README.md docs/*.md)
while IFS= read -r f; do docs+=("$f"); done < <(find . -mindepth 2 -name README.md \
  -not -path './build*' -not -path './.git/*' -not -path './fuzz/corpus/*' | sed 's|^\./||' | sort)

# The top-level folders and files a backquoted path may start with.
tops=$(ls -1 | grep -v '^build' | grep -v '^out$' | tr '\n' '|')
tops=${tops%|}

failures=0
fail() { echo "$1: $2"; failures=$((failures + 1)); }

# GitHub's anchor of a heading: lower case, punctuation dropped, spaces to "-".
anchors_of() {
  grep -E '^#{1,6} ' "$1" | sed -E 's/^#+ //' | tr '[:upper:]' '[:lower:]' |
    sed -E 's/[^a-z0-9 _-]//g; s/ /-/g'
}

for doc in "${docs[@]}"; do
  [ -f "$doc" ] || continue
  dir=$(dirname "$doc")
  # Fenced blocks hold commands, not links.
  text=$(awk '/^```/ { fenced = !fenced; next } !fenced' "$doc")

  while IFS= read -r link; do
    [ -n "$link" ] || continue
    case "$link" in http://* | https://* | mailto:*) continue ;; esac
    target=${link%%#*}
    anchor=
    [ "$target" != "$link" ] && anchor=${link#*#}
    file=$doc
    if [ -n "$target" ]; then
      file="$dir/$target"
      [ -e "$file" ] || { fail "$doc" "link to a missing file: $link"; continue; }
    fi
    if [ -n "$anchor" ] && [ -f "$file" ]; then
      anchors_of "$file" | grep -qxF "$anchor" || fail "$doc" "link to a missing heading: $link"
    fi
  done < <(grep -oE '\]\([^) ]+\)' <<<"$text" | sed -E 's/^\]\((.*)\)$/\1/')

  while IFS= read -r path; do
    [ -n "$path" ] || continue
    case "$path" in *'<'* | *'>'* | *'...'*) continue ;; esac
    path=${path%/}
    # A pattern names at least one file.
    compgen -G "$path" > /dev/null || fail "$doc" "path that does not exist: $path"
  done < <(grep -oE '`[^`]+`' <<<"$text" | tr -d '`' | tr ' ' '\n' | grep -E "^($tops)/" | sed -E 's/[.,:;]$//')
done

if [ "$failures" -ne 0 ]; then
  echo "$failures missing link(s) or path(s)"
  exit 1
fi
echo "links and paths of ${#docs[@]} documents exist"
