#!/usr/bin/env bash
# Builds the benchmarks, makes their directory trees from the Linux side once (1,000 to 100,000 files, two trees
# of 1,000,000, and trees of 14-letter names from 10,000 to 3,000,000 files, flat and in folders of 1,000), and
# runs them: matching, the wait, the first snapshot's sort, snapshots, the scaling table of every tree against
# its goals, a burst of 10,000 new files in the 1,000,000-file tree, and the idle walk's peak memory and
# processor time.
set -euo pipefail
trap '! declare -F leave_wine >/dev/null || leave_wine' EXIT
source "$(dirname "$0")/setup.sh"
fixtures=${BENCH_DIR:-/tmp/kovra-bench}
build_targets

# One script at a time makes or checks the trees.
mkdir -p "$fixtures"
exec 7>"$fixtures/.lock"
flock 7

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

# Trees of such names at every size, flat (one folder) and in folders of 1,000 files (1Mab is the one of
# 1,000,000 in folders): names drawn without repetition from the 3**14 possible, so that every folder holds
# exactly its count. A folder whose count is right is kept (its names are drawn only to make it); a folder
# that is not the tree's is removed.
import shutil
halves = ["".join("ab_"[n // 3 ** k % 3] for k in range(7)) for n in range(3 ** 7)]
def ab_names(seed, count, suffix=""):
    return [halves[n // 3 ** 7] + halves[n % 3 ** 7] + suffix for n in random.Random(seed).sample(range(3 ** 14), count)]
def fill(folder, count):
    if os.path.isdir(folder) and len(os.listdir(folder)) == count:
        return
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name in ab_names(folder, count, ".txt"):
        os.close(os.open(os.path.join(folder, name), os.O_CREAT | os.O_WRONLY, 0o644))
for label, count in (("10k", 10000), ("100k", 100000), ("1M", 1000000), ("3M", 3000000)):
    fill(os.path.join(root, f"ab{label}"), count)
    if label == "1M":
        continue
    tree = os.path.join(root, f"ab{label}-dirs")
    folders = ab_names(tree, count // 1000)
    os.makedirs(tree, exist_ok=True)
    for stray in set(os.listdir(tree)) - set(folders):
        shutil.rmtree(os.path.join(tree, stray), ignore_errors=True)
    for folder in folders:
        fill(os.path.join(tree, folder), 1000)
PY

# The machine's documentation tree, its folder links kept: a change there is looked up, and only the folders
# behind links are walked.
[ -d "$fixtures/doc" ] || cp -a /usr/share/doc "$fixtures/doc"
flock -u 7
exec 7>&-

join_wine
cd "$build/bin"
win() { echo "Z:${1//\//\\}"; }
# Each benchmark runs whatever another one gave; the script fails at the end when one could not measure.
failed=0
wine bench_match.exe || failed=1
wine bench_wait.exe || failed=1
wine bench_sort.exe || failed=1
wine bench_snapshot.exe "$(win "$fixtures/1k")" "$(win "$fixtures/10k")" "$(win "$fixtures/100k")" || failed=1
trees=()
for tree in 1k 10k 100k 1M doc ab10k ab10k-dirs ab100k ab100k-dirs ab1M 1Mab ab3M ab3M-dirs; do
  trees+=("$(win "$fixtures/$tree")")
done
wine bench_scale.exe "${trees[@]}" || failed=1
echo
wine bench_burst.exe "$(win "$fixtures/1M")" || failed=1
echo
echo "The idle walk, made due and run to its end by KovraWait(200) calls (goal: peak at most 1.10 times before):"
wine bench_idle.exe --header
for tree in 100k 1M; do wine bench_idle.exe "$(win "$fixtures/$tree")" || failed=1; done
exit $failed
