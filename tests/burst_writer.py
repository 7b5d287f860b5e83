#!/usr/bin/env python3
"""Burst writer of the burst test: creates, writes, renames and deletes files under a monitored tree in bursts.

Usage: burst_writer.py WORK SEED OPERATIONS

WORK/tree holds the monitored directories (d0, d1, ...) as the test made them. The writer works on them from the
Linux side (Wine creates files slowly in big directories), logs every operation with the size and last-write time
the file has right after it to WORK/writer.log, and writes WORK/writer.done ("ok", or the error) when it ends.
It stops early when WORK/stop appears or when the process that started it has gone.

Log lines, tab-separated: kind, path, target, size before, size after, last-write time in nanoseconds since 1970.
Paths are relative to the tree, with '/' between names; '-' stands for a field a kind has not.
A create is logged as 'create' (the empty file) and, when it writes data, a 'write': a rescan can see either state.
"""
import os
import random
import sys
import time
import traceback

BURST_MIN, BURST_MAX = 50, 500
SHORT_GAP = (0.005, 0.080)   # shorter than the extender's 100 ms settle pause
LONG_GAP = (0.150, 0.600)    # longer than it
STEMS = ["a", "b", "f", "skip", "~t", "B", "x"]
EXTENSIONS = [".txt", ".TXT", ".log", ".dat", ".tmp", ".bak", ""]
EXTRA_NAMES = ["b1.dat", "bz.txt", "My File.txt", ".hidden.txt", "noext", "a2b.txt", "f21.txt"]
POOL_SIZE = 98
# Subdirectories the writer makes while the extender watches, by burst number.
NEW_DIRECTORIES = {2: ["d0/new", "d1/new", "d4/new", "d6/new", "d8/new"], 4: ["d6/new/inner", "d1/new/inner"]}
WEIGHTS = [("create", 35), ("append", 22), ("overwrite", 10), ("rename", 15), ("delete", 18)]


def silence_stdio():
    """The writer outlives nothing and prints nothing: a test runner waiting on inherited pipes never waits on it."""
    null = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(null, fd)


class Writer:
    def __init__(self, work, rng):
        self.tree = os.path.join(work, "tree")
        self.work = work
        self.rng = rng
        self.parent = os.getppid()
        self.log = open(os.path.join(work, "writer.log"), "w")
        self.operations = 0
        self.files = {}          # path relative to the tree -> size
        self.locations = []      # directories relative to the tree, '/' separated
        self.pools = {}          # location -> the names the writer uses in it
        self.scan()

    def scan(self):
        for top in sorted(os.listdir(self.tree)):
            for here, dirs, names in os.walk(os.path.join(self.tree, top)):
                dirs.sort()
                names.sort()
                location = os.path.relpath(here, self.tree).replace(os.sep, "/")
                self.add_location(location, names)
                for name in names:
                    self.files[location + "/" + name] = os.path.getsize(os.path.join(here, name))

    def add_location(self, location, present=()):
        pool = [f"{STEMS[i % len(STEMS)]}{i:03d}{EXTENSIONS[i // len(STEMS) % len(EXTENSIONS)]}"
                for i in range(POOL_SIZE)]
        self.locations.append(location)
        self.pools[location] = sorted(set(pool + EXTRA_NAMES + list(present)))

    def top_locations(self):
        return [l for l in self.locations if "/" not in l]

    def record(self, kind, path, target="-", before=0, after=0, mtime=0):
        self.log.write(f"{kind}\t{path}\t{target}\t{before}\t{after}\t{mtime}\n")
        self.operations += 1

    def full(self, path):
        return os.path.join(self.tree, path)

    def data(self, count):
        return bytes([0x61 + self.rng.randrange(26)]) * count

    def free_name(self, location):
        free = [n for n in self.pools[location] if location + "/" + n not in self.files]
        return location + "/" + self.rng.choice(free) if free else None

    def create(self, path):
        fd = os.open(self.full(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        try:
            self.record("create", path, mtime=os.fstat(fd).st_mtime_ns)
            self.files[path] = 0
            count = self.rng.choice([0, self.rng.randint(1, 3000)])
            if count:
                os.write(fd, self.data(count))
                status = os.fstat(fd)
                self.record("write", path, before=0, after=status.st_size, mtime=status.st_mtime_ns)
                self.files[path] = status.st_size
        finally:
            os.close(fd)

    def append(self, path):
        fd = os.open(self.full(path), os.O_WRONLY | os.O_APPEND)
        try:
            os.write(fd, self.data(self.rng.randint(1, 800)))
            status = os.fstat(fd)
        finally:
            os.close(fd)
        self.record("append", path, before=self.files[path], after=status.st_size, mtime=status.st_mtime_ns)
        self.files[path] = status.st_size

    def overwrite(self, path):
        """Writes over the start of the file: the last-write time changes, the size mostly does not."""
        fd = os.open(self.full(path), os.O_WRONLY)
        try:
            os.pwrite(fd, self.data(self.rng.randint(1, max(1, self.files[path]))), 0)
            status = os.fstat(fd)
        finally:
            os.close(fd)
        self.record("overwrite", path, before=self.files[path], after=status.st_size, mtime=status.st_mtime_ns)
        self.files[path] = status.st_size

    def rename(self, path):
        """Onto a free or an existing name, in the same directory, another one of the same tree, or another tree."""
        top = path.split("/")[0]
        choice = self.rng.random()
        if choice < 0.5:
            location = path.rsplit("/", 1)[0]
        elif choice < 0.75:
            location = self.rng.choice([l for l in self.locations if l.split("/")[0] == top])
        else:
            location = self.rng.choice(self.locations)
        target = location + "/" + self.rng.choice(self.pools[location])
        if target == path:
            return self.append(path)
        os.rename(self.full(path), self.full(target))
        status = os.stat(self.full(target))
        self.record("rename", path, target, status.st_size, status.st_size, status.st_mtime_ns)
        self.files[target] = self.files.pop(path)

    def delete(self, path):
        os.remove(self.full(path))
        self.record("delete", path)
        del self.files[path]

    def one_operation(self, location):
        kind = self.rng.choices([k for k, _ in WEIGHTS], [w for _, w in WEIGHTS])[0]
        present = [p for p in self.files if p.rsplit("/", 1)[0] == location]
        if kind == "create" or not present:
            path = self.free_name(location)
            if path:
                return self.create(path)
            kind = "append"
        getattr(self, kind)(self.rng.choice(present))

    def make_directories(self, burst):
        for location in NEW_DIRECTORIES.get(burst, []):
            os.mkdir(self.full(location))
            self.record("mkdir", location)
            self.add_location(location)

    def stopped(self):
        return os.path.exists(os.path.join(self.work, "stop")) or os.getppid() != self.parent

    def run(self, total):
        """Bursts of 50 to 500 operations until total is reached, with short and long gaps between them."""
        # The first operation in every monitored directory is in its root: under Wine a notification covers
        # an existing subdirectory only from the first search of it after the notification was opened, which
        # the rescan that such a change brings about makes.
        for location in self.top_locations():
            self.create(self.free_name(location))
        burst = 0
        gaps = {"short": 0, "long": 0}
        while self.operations < total and not self.stopped():
            burst += 1
            self.make_directories(burst)
            for _ in range(min(self.rng.randint(BURST_MIN, BURST_MAX), total - self.operations)):
                self.one_operation(self.rng.choice(self.locations))
            self.log.flush()
            kind = "short" if self.rng.random() < 0.5 else "long"
            gaps[kind] += 1
            time.sleep(self.rng.uniform(*(SHORT_GAP if kind == "short" else LONG_GAP)))
        self.log.write(f"end\t{burst} bursts\t{gaps['short']} short gaps\t{gaps['long']} long gaps\t0\t0\n")
        self.log.close()


def main():
    silence_stdio()
    work, seed, total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    outcome = "ok"
    try:
        Writer(work, random.Random(seed)).run(total)
    except Exception:
        outcome = traceback.format_exc()
    done = os.path.join(work, "writer.done")
    with open(done + ".tmp", "w") as f:
        f.write(outcome)
    os.rename(done + ".tmp", done)


if __name__ == "__main__":
    main()
