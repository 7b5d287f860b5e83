#!/usr/bin/env bash
# Builds the benchmarks, makes directories of 1,000, 10,000 and 100,000 files and two trees of 1,000,000 from the
# Linux side, and runs them; the last prints the scaling table of them all.
set -euo pipefail
trap '! declare -F leave_wine >/dev/null || leave_wine' EXIT
source "$(dirname "$0")/setup.sh"
fixtures=${BENCH_DIR:-/tmp/kovra-bench}
build_targets

# Names mix cases, '_' and accented letters so that the extender's order differs from the file system's.
python3 - "$fixtures" <<'PY'
import os, sys
root = sys.argv[1]
prefixes = ["", "_", "B", "a", "\u00e9", "Z", "m_", "\u00c9"]
for count in (1000, 10000, 100000):
    path = os.path.join(root, f"{count // 1000}k")
    if os.path.isdir(path) and len(os.listdir(path)) == count:
        continue
    os.makedirs(path, exist_ok=True)
    for name in os.listdir(path):
        os.remove(os.path.join(path, name))
    for i in range(count):
        name = f"{prefixes[i % len(prefixes)]}file{(i * 7919) % count:06d}.dat"
        with open(os.path.join(path, name), "w") as f:
            f.write("x")

# The scaling tree: 1,000 folders of 1,000 empty files (no data blocks); a folder already complete is kept.
tree = os.path.join(root, "1M")
for d in range(1000):
    folder = os.path.join(tree, f"{prefixes[d % len(prefixes)]}dir{d:03d}")
    if os.path.isdir(folder) and len(os.listdir(folder)) == 1000:
        continue
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    for i in range(1000):
        name = f"{prefixes[(d + i) % len(prefixes)]}file{(i * 7919) % 1000:04d}.dat"
        os.close(os.open(os.path.join(folder, name), os.O_CREAT | os.O_WRONLY, 0o644))

# The same size with names of 14 random letters over a, b and _ (plus .txt), whose order the file system and
# the extender see differently, so that changed names fall all over the extender's order.
import random
tree = os.path.join(root, "1Mab")
random.seed(5)
for d in range(1000):
    folder = os.path.join(tree, "".join(random.choice("ab_") for _ in range(14)) + f"{d:03d}")
    names = ["".join(random.choice("ab_") for _ in range(14)) + ".txt" for _ in range(1000)]
    if os.path.isdir(folder) and len(os.listdir(folder)) == len(set(names)):
        continue
    os.makedirs(folder, exist_ok=True)
    for name in names:
        os.close(os.open(os.path.join(folder, name), os.O_CREAT | os.O_WRONLY, 0o644))
PY

# The machine's documentation tree, its folder links kept: a change there is looked up, and only the folders
# behind links are walked.
[ -d "$fixtures/doc" ] || cp -a /usr/share/doc "$fixtures/doc"

join_wine
cd "$build/bin"
win() { echo "Z:${1//\//\\}"; }
wine bench_match.exe
wine bench_wait.exe
wine bench_snapshot.exe "$(win "$fixtures/1k")" "$(win "$fixtures/10k")" "$(win "$fixtures/100k")"
wine bench_scale.exe "$(win "$fixtures/1k")" "$(win "$fixtures/10k")" "$(win "$fixtures/100k")" "$(win "$fixtures/1M")" \
  "$(win "$fixtures/1Mab")" "$(win "$fixtures/doc")"
