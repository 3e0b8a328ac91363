#!/usr/bin/env python3
"""The user's build loop: a program that embeds four npm packages through ko_add_resources.

    python3 bench/consumer.py [--runs 3] [--no-loop] [--no-words] [--no-xxd]

Installs this project into build-bench/install, fetches the packages with
npm pack (swagger-ui-dist 5.17.14, bootstrap 5.3.3, @fortawesome/fontawesome-free
6.5.2, mathjax 3.2.2; kept in build-bench/npm), and builds, in a temporary
directory, a project like a user's: examples/serve/main.cpp with
ko_add_resources() over the unpacked packages, configured with Ninja in
Release, with the default settings (compressed copies, from a cache of the
benchmark's own, not the user's). It prints, as medians of --runs runs in
one sitting:
  - the first build with the packages, with a cold cache (one run), with a
    warm cache, and without compression (NO_COMPRESS) / the first build with
    an empty asset directory;
  - the rebuild after editing one asset, after adding one (with an old time)
    and after removing it / the rebuild after touching main.cpp;
  - the commands that a rebuild with nothing changed runs;
  - the peak memory of compiling the generated code (each unit on its own);
  - the frontend's rebuild: bootstrap's dist alone, with its compressed
    copies, every file of it written again with new times and the same bytes
    (as a bundler writes its dist/), rebuilt / the rebuild after touching
    main.cpp; and the files whose copies ko_compress made again in it (their
    inodes changed);
and the same first build and memory with WORDS, and the compile of
bootstrap's dist in the three forms (-i, words, xxd -i), for comparison.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGES = ["swagger-ui-dist@5.17.14", "bootstrap@5.3.3", "@fortawesome/fontawesome-free@6.5.2", "mathjax@3.2.2"]
PROJECT = """cmake_minimum_required(VERSION 3.25)
project(consumer CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(ko_resource_builder REQUIRED)
add_executable(server main.cpp)
find_package(Threads REQUIRED)
target_link_libraries(server PRIVATE Threads::Threads)
ko_add_resources(server "${ASSETS}" ${COMPRESSION} ${FORM})
"""


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kwargs)


def install(build_dir, prefix):
    run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"])
    run(["cmake", "--build", build_dir, "-j2", "--target", "ko_resource_builder", "ko_resource_builder_lib", "ko_compress"])
    run(["cmake", "--install", build_dir, "--prefix", prefix])


def fetch(cache):
    os.makedirs(cache, exist_ok=True)
    tarballs = []
    for package in PACKAGES:
        name = package.lstrip("@").replace("/", "-").replace("@", "-") + ".tgz"
        path = os.path.join(cache, name)
        if not os.path.exists(path):
            packed = run(["npm", "pack", package, "--silent"], cwd=cache).stdout.strip().splitlines()[-1]
            os.replace(os.path.join(cache, packed), path)
        tarballs.append(path)
    return tarballs


def unpack(tarball, tree):
    directory = os.path.join(tree, os.path.basename(tarball)[:-4])
    with tarfile.open(tarball) as archive:
        for member in archive.getmembers():
            if not member.isfile():
                continue
            target = os.path.join(directory, member.name.split("/", 1)[1])
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with archive.extractfile(member) as source, open(target, "wb") as out:
                shutil.copyfileobj(source, out)


class Consumer:
    def __init__(self, scratch, prefix, assets, form, compress=False):
        self.source = tempfile.mkdtemp(prefix="project.", dir=scratch)
        self.build_dir = os.path.join(self.source, "build")
        self.prefix, self.assets, self.form = prefix, assets, form
        self.compression = "" if compress else "NO_COMPRESS"
        self.variants = os.path.join(self.build_dir, "ko_resources", "server", "variants")
        with open(os.path.join(self.source, "CMakeLists.txt"), "w") as f:
            f.write(PROJECT)
        shutil.copy(os.path.join(ROOT, "examples/serve/main.cpp"), self.source)

    def configure(self):
        shutil.rmtree(self.build_dir, ignore_errors=True)
        run(["cmake", "-S", self.source, "-B", self.build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
             "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON", "-DCMAKE_PREFIX_PATH=" + self.prefix, "-DASSETS=" + self.assets,
             "-DFORM=" + self.form, "-DCOMPRESSION=" + self.compression,
             "-DKO_COMPRESS_CACHE=" + os.path.join(os.path.dirname(self.source), "compress-cache")])

    def build(self):
        """Seconds, and the commands run."""
        start = time.perf_counter()
        out = run(["cmake", "--build", self.build_dir]).stdout
        seconds = time.perf_counter() - start
        return seconds, sum(1 for line in out.splitlines() if line.startswith("["))

    def peak_compile_kib(self):
        """The peak memory of compiling each generated unit, on its own: the largest."""
        with open(os.path.join(self.build_dir, "compile_commands.json")) as f:
            units = [u for u in json.load(f) if "/ko_resources/" in u["file"] and "index" not in u["file"]]
        peak = 0
        report = os.path.join(self.build_dir, "rss.txt")
        for unit in units:
            subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, "sh", "-c", unit["command"]],
                           cwd=unit["directory"], check=True)
            with open(report) as f:
                peak = max(peak, int(f.read().split()[-1]))
        return peak


def median(values):
    return statistics.median(values)


def build_loop(scratch, prefix, tree, empty, runs):
    """The first builds and the rebuilds of the default settings, whose compressed copies come from a cache of
    their own (cold in the first build, warm after), beside the first build without compression and with an
    empty asset directory."""
    consumer = Consumer(scratch, prefix, tree, "", compress=True)
    plain = Consumer(scratch, prefix, tree, "")
    empty_consumer = Consumer(scratch, prefix, empty, "")
    consumer.configure()
    cold = consumer.build()[0]
    first = {"warm": [], "plain": [], "empty": []}
    for _ in range(runs):
        for key, project in (("warm", consumer), ("plain", plain), ("empty", empty_consumer)):
            project.configure()
            first[key].append(project.build()[0])

    main_cpp = os.path.join(consumer.source, "main.cpp")
    edited = os.path.join(tree, "bootstrap-5.3.3", "dist", "js", "bootstrap.js")
    added = os.path.join(tree, "bootstrap-5.3.3", "dist", "js", "added.js")
    times = {"touch main.cpp": [], "edit one asset": [], "add one asset": [], "remove one asset": []}
    noop_commands = []
    for i in range(runs):
        os.utime(main_cpp)
        times["touch main.cpp"].append(consumer.build()[0])
        with open(edited, "a") as f:
            f.write("\n// edit %d\n" % i)
        times["edit one asset"].append(consumer.build()[0])
        shutil.copy(edited, added)
        os.utime(added, (1000000000, 1000000000))  # a copy that keeps an old time
        times["add one asset"].append(consumer.build()[0])
        os.remove(added)
        times["remove one asset"].append(consumer.build()[0])
        noop_commands.append(consumer.build()[1])
    return consumer, cold, {k: median(v) for k, v in first.items()}, {k: median(v) for k, v in times.items()}, \
        noop_commands


def copy_inodes(variants):
    """The inode of every compressed copy, by its path."""
    return {os.path.join(d, n): os.stat(os.path.join(d, n)).st_ino
            for d, _, files in os.walk(variants) for n in files if n.endswith((".gz", ".br", ".zst"))}


def frontend_rebuild(scratch, prefix, dist, runs):
    """Seconds of the rebuild after touching main.cpp and after writing every file of `dist` again with the same
    bytes, and the files whose copies were made again in those rebuilds."""
    consumer = Consumer(scratch, prefix, dist, "", compress=True)
    consumer.configure()
    consumer.build()  # compresses every file once
    main_cpp = os.path.join(consumer.source, "main.cpp")
    touched, rewritten, recompressed = [], [], []
    for _ in range(runs):
        os.utime(main_cpp)
        touched.append(consumer.build()[0])
        for directory, _, files in os.walk(dist):
            for name in files:
                path = os.path.join(directory, name)
                with open(path, "rb") as f:
                    content = f.read()
                with open(path, "wb") as f:
                    f.write(content)
        before = copy_inodes(consumer.variants)
        rewritten.append(consumer.build()[0])
        after = copy_inodes(consumer.variants)
        recompressed.append(len({os.path.splitext(path)[0] for path, inode in after.items() if before.get(path) != inode}))
    return median(touched), median(rewritten), recompressed


def compile_subset(scratch, prefix, subset):
    """Seconds and peak KiB of compiling one subset's generated code in each form."""
    tool = os.path.join(prefix, "bin", "ko_resource_builder")
    include = os.path.join(prefix, "include", "ko_resource_builder")
    results = {}
    for form, options in (("-i (one unit)", ["-i"]), ("words", [])):
        out = tempfile.mkdtemp(prefix="subset.", dir=scratch)
        run([tool, "-q"] + options + [os.path.join(out, "res.cpp"), "-d", subset, "*"])
        with open(os.path.join(out, "pch.h"), "w") as f:
            f.write('#include "consumer/ko_resource.h"\n#include "res.h"\n')
        results[form] = timed_compile(["g++", "-std=c++20", "-O2", "-I", include, "-I", out, "-c", "res.cpp"], out)
    if shutil.which("xxd"):
        out = tempfile.mkdtemp(prefix="xxd.", dir=scratch)
        with open(os.path.join(out, "xxd.cpp"), "w") as f:
            for directory, _, files in os.walk(subset):
                for name in sorted(files):
                    f.write(run(["xxd", "-i", os.path.join(directory, name)]).stdout)
        results["xxd -i"] = timed_compile(["g++", "-std=c++20", "-O2", "-c", "xxd.cpp"], out)
    return results


def timed_compile(argv, cwd):
    report = os.path.join(cwd, "rss.txt")
    start = time.perf_counter()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + argv + ["-o", "/dev/null"], cwd=cwd, check=True)
    seconds = time.perf_counter() - start
    with open(report) as f:
        return seconds, int(f.read().split()[-1])


def tree_bytes(tree):
    return sum(os.path.getsize(os.path.join(d, n)) for d, _, files in os.walk(tree) for n in files)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--no-loop", action="store_true", help="leave out the build loop over the four packages")
    parser.add_argument("--no-words", action="store_true", help="leave out the words form (its first build takes minutes)")
    parser.add_argument("--no-xxd", action="store_true", help="leave out the comparison of the three forms")
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    args = parser.parse_args()
    for tool in ("npm", "ninja", "/usr/bin/time"):
        if not shutil.which(tool):
            sys.exit("%s is missing (apt-get install npm ninja-build time)" % tool)

    prefix = os.path.join(args.build_dir, "install")
    install(args.build_dir, prefix)
    tarballs = fetch(os.path.join(args.build_dir, "npm"))
    scratch = tempfile.mkdtemp(prefix="ko_consumer.")
    try:
        tree = os.path.join(scratch, "assets")
        for tarball in tarballs:
            unpack(tarball, tree)
        empty = os.path.join(scratch, "empty")
        os.makedirs(empty)
        files = sum(len(f) for _, _, f in os.walk(tree))
        print("tree: %d files, %.1f MB" % (files, tree_bytes(tree) / 1e6))

        if not args.no_loop:
            consumer, cold, first, times, noop = build_loop(scratch, prefix, tree, empty, args.runs)
            print("\nbuild loop (default settings: -i8, compressed copies from a cache of their own), medians of %d runs"
                  % args.runs)
            print("  first build with no asset: %.2f s" % first["empty"])
            print("  first build, cold cache (compresses every file; one run): %.2f s: ratio %.2f"
                  % (cold, cold / first["empty"]))
            print("  first build, warm cache: %.2f s: ratio %.2f (goal at most 1.5)"
                  % (first["warm"], first["warm"] / first["empty"]))
            print("  first build without compression (NO_COMPRESS): %.2f s: ratio %.2f (goal at most 1.5)"
                  % (first["plain"], first["plain"] / first["empty"]))
            base = times["touch main.cpp"]
            print("  rebuild after touching main.cpp: %.2f s" % base)
            for name in ("edit one asset", "add one asset", "remove one asset"):
                print("  rebuild after %s: %.2f s: ratio %.2f (goal at most 1.5)"
                      % (name, times[name], times[name] / base))
            print("  commands a rebuild with nothing changed runs: %s (goal 0)" % noop)
            print("  peak memory of compiling the generated code: %.1f MiB (goal at most 64)"
                  % (consumer.peak_compile_kib() / 1024))

        dist = os.path.join(scratch, "dist")
        shutil.copytree(os.path.join(tree, "bootstrap-5.3.3", "dist"), dist)
        print("\nfrontend rebuild: bootstrap's dist (%d files, %.1f MB) with its compressed copies, medians of %d runs"
              % (sum(len(f) for _, _, f in os.walk(dist)), tree_bytes(dist) / 1e6, args.runs))
        touched, rewritten, recompressed = frontend_rebuild(scratch, prefix, dist, args.runs)
        print("  rebuild after touching main.cpp: %.2f s" % touched)
        print("  rebuild after writing every file again with the same bytes: %.2f s: ratio %.2f (goal at most 1.5)"
              % (rewritten, rewritten / touched))
        print("  files compressed again in those rebuilds: %s (goal 0)" % recompressed)

        if not args.no_words:
            words = Consumer(scratch, prefix, tree, "WORDS")
            words.configure()
            seconds = words.build()[0]
            print("\nwords form (WORDS): first build %.1f s, peak memory of compiling %.0f MiB"
                  % (seconds, words.peak_compile_kib() / 1024))

        if not args.no_xxd:
            subset = os.path.join(tree, "bootstrap-5.3.3", "dist")
            print("\ncompiling bootstrap's dist (%.1f MB) with g++ -O2, in each form" % (tree_bytes(subset) / 1e6))
            for form, (seconds, kib) in compile_subset(scratch, prefix, subset).items():
                print("  %-14s %6.2f s %8.0f MiB" % (form, seconds, kib / 1024))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
