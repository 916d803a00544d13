#!/usr/bin/env bash
# Every include between source folders points down the layers: a folder includes only folders
# of a lower rank, and folders of one rank never include each other. Comments say what the code
# does here, never what some other program did.
set -euo pipefail
root="${1:?usage: check_layers.sh SOURCE_ROOT}"
cd "$root"
dirs=()
for d in platform lib engine net app game program editor data; do [[ -d $d ]] && dirs+=("$d"); done

bad=0
grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"]+/' --include='*.cpp' --include='*.h' "${dirs[@]}" |
awk '
    function folder(p,   n, a) { n = split(p, a, "/"); return (a[1] == "lib" || a[1] == "app") ? a[1] "/" a[2] : a[1] }
    BEGIN {
        split("platform:0 lib/core:1 lib/graphics:2 engine:2 net:2 lib/markup:3 app/prefs:4 app/sound:4 " \
              "app/saves:4 app/shell:5 app/menu:6 game:7 program:8 editor:8 data:8", pairs, " ")
        for (i in pairs) { split(pairs[i], kv, ":"); rank[kv[1]] = kv[2] }
    }
    {
        file = substr($0, 1, index($0, ":") - 1)
        inc = $0; sub(/^[^"]*"/, "", inc); sub(/".*$/, "", inc)
        from = folder(file); to = folder(inc)
        if (from == to) next
        if (!(from in rank) || !(to in rank)) { print "unranked folder: " file " includes " inc; bad = 1 }
        else if (rank[to] >= rank[from]) { print "upward or sideways include: " file " (" from ") includes " inc " (" to ")"; bad = 1 }
    }
    END { exit bad }
' || bad=1

if grep -rniE "the original" --include='*.cpp' --include='*.h' --include='*.txt' "${dirs[@]}" tests bench fuzz; then
    echo "comments must say what the code does here"
    bad=1
fi
exit $bad
