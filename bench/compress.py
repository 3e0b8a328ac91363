#!/usr/bin/env python3
"""ko_compress beside the codecs' own tools, over four npm packages.

    python3 bench/compress.py [--runs 3] [--packages swagger-ui-dist@5.17.14 ...]

Installs this project into build-bench/install and unpacks the packages of
bench/consumer.py (swagger-ui-dist, bootstrap, fontawesome-free, mathjax;
kept in build-bench/npm) in a temporary directory. It prints, as medians of
--runs runs in one sitting, on all cores:
  - a cold run of ko_compress (an empty cache) / the floor: the same files
    compressed by the `brotli`, `gzip` and `zstd` tools with the same
    settings (quality 11, window 22; level 9; level 19, whose window is at
    most 8 MiB as ko_compress's), the files shared out among one process
    per core, the largest first; the ratio has a goal of at most 1.2;
  - a warm run (every copy in the cache) of a new variant directory;
  - for gzip 9, brotli 5, 9 and 11 and zstd 19 (the command-line tools, in
    the same way): the bytes of the copies of the files that compress
    (a file's own bytes where its copy would not save a tenth, as
    ko_compress keeps them) and the seconds of one run on all cores.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from consumer import fetch, install, run, unpack, PACKAGES

CORES = os.cpu_count() or 1
CODINGS = [  # label, command, suffix
    ("gzip 9", ["gzip", "-9", "-k", "-f", "-n"], ".gz"),
    ("brotli 5", ["brotli", "-q", "5", "-w", "22", "-k", "-f", "-S", ".b5"], ".b5"),
    ("brotli 9", ["brotli", "-q", "9", "-w", "22", "-k", "-f", "-S", ".b9"], ".b9"),
    ("brotli 11", ["brotli", "-q", "11", "-w", "22", "-k", "-f"], ".br"),
    ("zstd 19", ["zstd", "-19", "-q", "-k", "-f"], ".zst"),
]
FLOOR = ("gzip 9", "brotli 11", "zstd 19")  # ko_compress's codecs and settings


def compressed_files(variants, source):
    """The files of `source` that ko_compress compressed (they have a recorded hash in `variants`)."""
    files = []
    for directory, _, names in os.walk(variants):
        for name in names:
            if name.endswith(".ko_hash"):
                relative = os.path.relpath(os.path.join(directory, name[:-len(".ko_hash")]), variants)
                files.append(os.path.join(source, relative))
    return files


def shares(files, count):
    """`files` shared out among `count` lists of about equal bytes, the largest files first."""
    lists = [[] for _ in range(count)]
    loads = [0] * count
    for path in sorted(files, key=os.path.getsize, reverse=True):
        least = loads.index(min(loads))
        lists[least].append(path)
        loads[least] += os.path.getsize(path)
    return [share for share in lists if share]


def tools_seconds(files, codings):
    """Seconds that the tools of `codings` take over `files`, one process per core at a time."""
    start = time.perf_counter()
    processes = []
    for share in shares(files, CORES):
        # Each core runs its share through every coding, one after the other.
        script = " && ".join(" ".join(command) + ' -- "$@"' for _, command, _ in codings)
        processes.append(subprocess.Popen(["sh", "-c", script, "sh"] + share))
    for process in processes:
        if process.wait() != 0:
            sys.exit("a compression tool failed")
    return time.perf_counter() - start


def coded_bytes(files, suffix):
    """Bytes a client gets: each copy, or the file itself where the copy saves less than a tenth."""
    total = 0
    for path in files:
        size, copy = os.path.getsize(path), os.path.getsize(path + suffix)
        total += copy if copy * 10 <= size * 9 else size
    return total


def ko_compress_seconds(tool, variants, source, cache):
    shutil.rmtree(variants, ignore_errors=True)
    start = time.perf_counter()
    run([tool, "-q", "-c", cache, variants, source])
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--build-dir", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                                            "build-bench"))
    args = parser.parse_args()
    for tool in ("npm", "gzip", "brotli", "zstd"):
        if not shutil.which(tool):
            sys.exit("%s is missing (apt-get install npm gzip brotli zstd)" % tool)

    prefix = os.path.join(args.build_dir, "install")
    install(args.build_dir, prefix)
    tool = os.path.join(prefix, "bin", "ko_compress")
    scratch = tempfile.mkdtemp(prefix="ko_compress_bench.")
    try:
        source = os.path.join(scratch, "assets")
        for tarball in fetch(os.path.join(args.build_dir, "npm")):
            unpack(tarball, source)
        variants = os.path.join(scratch, "variants")
        cold, warm, floor = [], [], []
        for i in range(args.runs):
            cache = os.path.join(scratch, "cache%d" % i)
            cold.append(ko_compress_seconds(tool, variants, source, cache))
            warm.append(ko_compress_seconds(tool, variants, source, cache))
            files = compressed_files(variants, source)
            floor.append(tools_seconds(files, [c for c in CODINGS if c[0] in FLOOR]))
        size = sum(os.path.getsize(path) for path in files)
        print("%s: %d files that compress, %.1f MB; %d cores; medians of %d runs"
              % (", ".join(PACKAGES), len(files), size / 1e6, CORES, args.runs))
        print("\n| run | seconds | ratio to the floor |\n|---|---:|---:|")
        print("| floor: brotli -q 11 -w 22, gzip -9 and zstd -19, one process per core | %.2f | 1.00 |"
              % statistics.median(floor))
        for label, seconds in (("ko_compress, cold cache", cold), ("ko_compress, warm cache", warm)):
            print("| %s | %.2f | %.2f |" % (label, statistics.median(seconds),
                                           statistics.median(seconds) / statistics.median(floor)))
        print("  (goal for the cold run: at most 1.2)")

        print("\n| coding | bytes sent | of the files | seconds on %d cores (one run) |\n|---|---:|---:|---:|" % CORES)
        for coding in CODINGS:
            seconds = tools_seconds(files, [coding])
            sent = coded_bytes(files, coding[2])
            print("| %s | %d | %.1f %% | %.2f |" % (coding[0], sent, 100.0 * sent / size, seconds))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
