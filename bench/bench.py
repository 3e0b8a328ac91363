#!/usr/bin/env python3
"""Speed and memory of ko_resource_builder against baselines measured in the same run.

    python3 bench/bench.py [--runs 9] [--size-mib 256] [--trees 20000x1024,200000x200] [--rss-gib 1]

Builds the tool and the I/O floor (bench/io_floor.cpp) in build-bench/, makes
the inputs in a temporary directory and removes them afterwards, and prints:
  - tool / I/O floor on one large file (median of the paired runs' ratios);
  - xxd -i / tool on the same file;
  - tool / (reading the files like cat, then writing the same output bytes) on
    trees of many small files: 20,000 of 1 KiB and 200,000 of 200 bytes;
  - the tool's peak RSS for a 1 MiB and a 1 GiB file.
Commands are interleaved, 9 runs each after a warm-up; ratios are given as
the median of the paired runs' ratios and as the ratio of the best runs. Every output is deleted
as soon as its run ends, and before every timed run the page cache is synced
(so that no writeback of earlier data runs into it) and a file as large as
that run's output is written in 5 MiB writes and deleted, so that the run
reuses pages that the host has backed (these virtual machines hand memory
that stays free for a few seconds back to the host).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PRIME_BLOCK = b"\0" * (5 << 20)


def build(build_dir):
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j2", "--target", "ko_resource_builder", "io_floor"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "ko_resource_builder"), os.path.join(build_dir, "io_floor")


def write_random(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            piece = min(left, 1 << 24)
            f.write(os.urandom(piece))
            left -= piece


def make_tree(root, files, size):
    per_dir = 200
    for i in range(files):
        directory = os.path.join(root, "d%03d" % (i // per_dir))
        if i % per_dir == 0:
            os.makedirs(directory)
        with open(os.path.join(directory, "f%05d.bin" % i), "wb") as f:
            f.write(os.urandom(size))


def prime(scratch, size):
    path = os.path.join(scratch, "prime")
    with open(path, "wb") as f:
        for _ in range((size + len(PRIME_BLOCK) - 1) // len(PRIME_BLOCK)):
            f.write(PRIME_BLOCK)
    os.remove(path)


def output_size(paths):
    return sum(os.path.getsize(p) for p in paths if os.path.exists(p))


class Command:
    def __init__(self, name, argv, outputs, cwd, shell=False):
        self.name, self.argv, self.outputs, self.cwd, self.shell = name, argv, outputs, cwd, shell
        self.seconds = []
        self.output_bytes = 0

    def remove_outputs(self):
        for path in self.outputs:
            if os.path.exists(path):
                os.remove(path)

    def run(self, scratch, timed):
        self.remove_outputs()
        if timed:
            os.sync()  # no writeback of earlier data running into this run
            prime(scratch, self.output_bytes)
        start = time.perf_counter()
        child = subprocess.Popen(self.argv, cwd=self.cwd, shell=self.shell,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, _ = os.wait4(child.pid, 0)
        elapsed = time.perf_counter() - start
        if status != 0:
            sys.exit("%s failed with status %d" % (self.name, status))
        self.output_bytes = output_size(self.outputs)
        self.remove_outputs()  # deleted before writeback, its pages never reach the disk
        if timed:
            self.seconds.append(elapsed)


def peak_rss_kib(tool, scratch, path):
    """Through /usr/bin/time: a child forked from Python would count the interpreter's pages."""
    out = os.path.join(scratch, "rss.cpp")
    report = os.path.join(scratch, "rss.txt")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, tool, "-q", out, path], cwd=scratch, check=True,
                   stdout=subprocess.DEVNULL)
    for name in ("rss.cpp", "rss.h"):
        os.remove(os.path.join(scratch, name))
    with open(report) as f:
        return int(f.read().split()[-1])


def paired_median(numerators, denominators):
    return statistics.median(n / d for n, d in zip(numerators, denominators))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--trees", default="20000x1024,200000x200", help="FILESxBYTES,...")
    parser.add_argument("--rss-gib", type=float, default=1.0)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--no-xxd", action="store_true", help="leave xxd out (it takes about 20 s a run)")
    args = parser.parse_args()

    tool, floor = build(args.build_dir)
    if not args.no_xxd and not shutil.which("xxd"):
        sys.exit("xxd is missing: apt-get install xxd (or pass --no-xxd)")
    if not os.path.exists("/usr/bin/time"):
        sys.exit("/usr/bin/time is missing: apt-get install time")

    scratch = tempfile.mkdtemp(prefix="ko_bench.")
    try:
        big = os.path.join(scratch, "big.bin")
        write_random(big, args.size_mib << 20)
        shapes = [tuple(int(n) for n in shape.split("x")) for shape in args.trees.split(",")]
        trees = []
        for files, size in shapes:
            tree = os.path.join(scratch, "tree%dx%d" % (files, size))
            os.makedirs(tree)
            make_tree(tree, files, size)
            trees.append(tree)
        os.sync()

        def out(name):
            return os.path.join(scratch, name)

        commands = [
            Command("tool, large file", [tool, "-q", out("big.cpp"), big], [out("big.cpp"), out("big.h")], scratch),
            Command("I/O floor, large file", None, [out("floor.out")], scratch),
        ]
        small = []  # (tool, floor, files, size) for each tree
        for (files, size), tree in zip(shapes, trees):
            name = "%d x %d B" % (files, size)
            tool_tree = Command("tool, " + name, [tool, "-q", out("tree.cpp"), "-d", tree, "*"],
                                [out("tree.cpp"), out("tree.h")], scratch)
            cat_tree = Command("cat and write, " + name, None, [out("cat.out")], scratch)
            commands += [tool_tree, cat_tree]
            small.append((tool_tree, cat_tree, files, size, tree))
        if not args.no_xxd:
            commands.append(Command("xxd -i, large file", "xxd -i big.bin > xxd.c", [out("xxd.c")], scratch,
                                    shell=True))
        tool_big, floor_big = commands[:2]

        # Warm-up; the tool's output sizes tell the baselines what to write.
        tool_big.run(scratch, False)
        floor_big.argv = [floor, out("floor.out"), str(tool_big.output_bytes), big]
        for tool_tree, cat_tree, _, _, tree in small:
            tool_tree.run(scratch, False)
            cat_tree.argv = [floor, out("cat.out"), str(tool_tree.output_bytes), "--at-end", tree]
        for command in commands[1:]:
            if all(command is not entry[0] for entry in small):
                command.run(scratch, False)

        for run in range(args.runs):
            for command in commands:
                command.run(scratch, True)
            print("run %d of %d done" % (run + 1, args.runs), file=sys.stderr)

        print("\n%-34s %10s %10s" % ("command", "median s", "MB/s in"))
        input_bytes = {id(c): args.size_mib << 20 for c in commands}
        for tool_tree, cat_tree, files, size, _ in small:
            input_bytes[id(tool_tree)] = input_bytes[id(cat_tree)] = files * size
        for command in commands:
            seconds = statistics.median(command.seconds)
            print("%-34s %10.3f %10.0f" % (command.name, seconds, input_bytes[id(command)] / seconds / 1e6))

        # The host's noise only ever adds time: the ratio of the best runs is
        # the steadier figure, the median of the paired runs the one asked for.
        def ratios(numerator, denominator):
            return "%6.2f %6.2f" % (paired_median(numerator.seconds, denominator.seconds),
                                    min(numerator.seconds) / min(denominator.seconds))

        print("\nratios                                    paired median   best runs")
        print("  tool / I/O floor, %d MiB file:        %s" % (args.size_mib, ratios(tool_big, floor_big)))
        if not args.no_xxd:
            print("  xxd -i / tool, %d MiB file:           %s" % (args.size_mib, ratios(commands[-1], tool_big)))
        for tool_tree, cat_tree, files, size, _ in small:
            print("  tool / (cat + write), %d files of %d B: %s" % (files, size, ratios(tool_tree, cat_tree)))

        one_mib = os.path.join(scratch, "one_mib.bin")
        write_random(one_mib, 1 << 20)
        print("\npeak RSS of the tool")
        print("  1 MiB file: %d KiB" % peak_rss_kib(tool, scratch, one_mib))
        if args.rss_gib > 0:
            os.remove(big)
            huge = os.path.join(scratch, "huge.bin")
            write_random(huge, int(args.rss_gib * (1 << 30)))
            print("  %g GiB file: %d KiB" % (args.rss_gib, peak_rss_kib(tool, scratch, huge)))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
