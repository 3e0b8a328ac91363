#!/usr/bin/env python3
"""Path lookups in the set's table (-t) against std::unordered_map, measured in the same run.

    python3 bench/lookup.py [--files 100000] [--rounds 11]

Builds the tool in build-bench/, makes in a temporary directory a tree of
--files tiny files under web-asset paths (directories 1 to 6 deep, paths of
15 to 80 bytes, as "static/js/chunk-3f9a2c.js" or
"assets/img/icons/arrow-left-24.svg"), runs the tool with -q -i -t on it,
compiles bench/lookup.cpp with the generated code (g++ -O2), and runs it.
The program looks up every path in shuffled order (hits) and every path with
its last byte changed (misses) in:
  - the table: ko_assets.find(std::string_view);
  - std::unordered_map<std::string, const ko_asset*>, keyed by a
    std::string made from the request's std::string_view, as a server would;
  - the same map with a transparent hash, found by the std::string_view itself.
Each round times every lookup once, the order of the six turning from round
to round. It prints ns per lookup (median and best of the rounds) and
map / table ratios (above 1: the table is faster) as the median of the
rounds' paired ratios and as the ratio of the best rounds, then the bytes
each structure takes.

    python3 bench/lookup.py --baseline REV

compiles the same program and table a second time against the consumer
headers of the git revision REV, runs the two programs in turn (--runs
times each) and prints the table's ns per lookup of both and
baseline / now (below 1: the lookups of now are slower).
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOP = ["static", "assets", "public", "dist", "vendor", "media", "docs", "locales", "build", "app"]
WORDS = ["js", "css", "img", "icons", "fonts", "components", "pages", "shared", "ui", "admin", "theme", "dark",
         "light", "modules", "lib", "widgets", "forms", "charts", "maps", "editor", "auth", "account", "blog",
         "help", "v2", "legacy", "common", "layout", "emoji", "flags", "avatars", "brand", "en", "de", "fr"]
NAMES = ["arrow", "left", "right", "up", "down", "close", "menu", "search", "user", "settings", "home", "cart",
         "logo", "banner", "hero", "card", "modal", "table", "grid", "button", "input", "tooltip", "dropdown",
         "spinner", "calendar", "upload", "download", "share", "star", "heart", "bell", "mail", "lock", "main",
         "vendor", "runtime", "polyfills", "app", "styles", "messages", "roboto", "inter", "manifest"]


def hex_digits(rng, count):
    return "%0*x" % (count, rng.getrandbits(4 * count))


def file_name(rng):
    a, b = rng.choice(NAMES), rng.choice(NAMES)
    kind = rng.randrange(8)
    if kind == 0:
        return "chunk-%s.js" % hex_digits(rng, 6)
    if kind == 1:
        return "%s-%s.%s.css" % (a, b, hex_digits(rng, 8))
    if kind == 2:
        return "%s-%s-%d.svg" % (a, b, rng.choice((16, 20, 24, 32, 48)))
    if kind == 3:
        return "%s_%d.png" % (a, rng.randrange(1000))
    if kind == 4:
        return "%s.%s.min.js" % (a, hex_digits(rng, 6))
    if kind == 5:
        return "%s-%s.woff2" % (a, rng.choice(("regular", "bold", "italic", "light")))
    if kind == 6:
        return "%s.%s.js.map" % (b, hex_digits(rng, 8))
    return "%s-%s.json" % (a, b)


def directories(rng, count):
    """Distinct directory paths, 1 to 6 deep, each below a top-level one."""
    found = set()
    while len(found) < count:
        parts = [rng.choice(TOP)] + [rng.choice(WORDS) for _ in range(rng.randrange(6))]
        if rng.randrange(4) == 0 and len(parts) > 1:
            parts[-1] = "%s-%s" % (parts[-1], hex_digits(rng, 4))
        found.add("/".join(parts))
    return sorted(found)


def asset_paths(count, seed=1):
    """`count` distinct relative paths of 15 to 80 bytes."""
    rng = random.Random(seed)
    dirs = directories(rng, max(1, count // 40))
    paths = set()
    while len(paths) < count:
        path = rng.choice(dirs) + "/" + file_name(rng)
        if 15 <= len(path) <= 80:
            paths.add(path)
    return sorted(paths)


def make_tree(root, paths):
    made = set()
    for path in paths:
        directory = os.path.dirname(path)
        if directory not in made:
            os.makedirs(os.path.join(root, directory), exist_ok=True)
            made.add(directory)
        with open(os.path.join(root, path), "wb") as f:
            f.write(b"x\n")


def build_tool(build_dir):
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j2", "--target", "ko_resource_builder"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "ko_resource_builder")


def build_program(tool, scratch, tree, headers=None):
    """Generates the set's code and compiles it with bench/lookup.cpp (against the consumer headers below
    `headers` where given); the program's path."""
    # Its warnings (directories named "public" or "static" make labels that C++ reserves) are no news here.
    generated = subprocess.run([tool, "-q", "-i", "-t", os.path.join(scratch, "set.cpp"), "-d", tree, "*"],
                               capture_output=True, text=True)
    if generated.returncode != 0:
        sys.exit("ko_resource_builder failed:\n" + generated.stdout + generated.stderr)
    with open(os.path.join(scratch, "pch.h"), "w") as f:
        f.write('#include "consumer/ko_resource.h"\n#include "consumer/ko_assets.h"\n#include "set.h"\n')
    program = os.path.join(scratch, "lookup" if headers is None else "lookup_baseline")
    flags = ["g++", "-std=c++20", "-O2"] + (["-I", headers] if headers else []) + ["-I", ROOT, "-I", scratch, "-c"]
    objects = "" if headers is None else "baseline_"
    sources = {os.path.join(ROOT, "bench", "lookup.cpp"): objects + "lookup.o", "set.cpp": objects + "set.o",
               "set.table.cpp": objects + "table.o"}
    compiles = [subprocess.Popen(flags + [source, "-o", obj], cwd=scratch) for source, obj in sources.items()]
    if any(c.wait() != 0 for c in compiles):
        sys.exit("compiling the lookup program failed")
    subprocess.run(["g++", "-o", program] + list(sources.values()), cwd=scratch, check=True)
    return program


def run_program(program, paths_file, rounds):
    """{(structure, kind): [ns per lookup, one per round]} and {name: bytes}."""
    run = subprocess.run([program, paths_file, str(rounds)], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(run.stderr or "the lookup program failed with status %d" % run.returncode)
    out = run.stdout
    samples, sizes = {}, {}
    for line in out.splitlines():
        fields = line.split()
        if fields[0] == "sample":
            samples.setdefault((fields[1], fields[2]), []).append(float(fields[3]))
        elif fields[0] == "bytes":
            sizes[fields[1]] = int(fields[2])
    return samples, sizes


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--files", type=int, default=100000)
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--baseline", help="a git revision whose consumer headers the lookups are compared with")
    parser.add_argument("--runs", type=int, default=3, help="runs of each program with --baseline")
    args = parser.parse_args()
    if args.baseline:
        return compare_with_baseline(args)

    tool = build_tool(args.build_dir)
    scratch = tempfile.mkdtemp(prefix="ko_lookup.")
    try:
        start = time.perf_counter()
        paths = asset_paths(args.files)
        tree = os.path.join(scratch, "www")
        make_tree(tree, paths)
        made = time.perf_counter()
        program = build_program(tool, scratch, tree)
        built = time.perf_counter()
        paths_file = os.path.join(scratch, "paths.txt")
        with open(paths_file, "w") as f:
            f.writelines("/" + p + "\n" for p in paths)
        lengths = [len(p) + 1 for p in paths]
        print("tree: %d files in %d directories, URL paths of %d to %d bytes (median %d); made in %.1f s, "
              "generated and compiled in %.1f s" % (len(paths), len({os.path.dirname(p) for p in paths}),
                                                    min(lengths), max(lengths), statistics.median(lengths),
                                                    made - start, built - made))
        samples, sizes = run_program(program, paths_file, args.rounds)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    print(("\n%-38s %8s %7s %15s" % ("ns per lookup, %d rounds" % args.rounds, "hits", "", "misses")).rstrip())
    print("%-38s %8s %7s %15s %7s" % ("", "median", "best", "median", "best"))
    names = {"table": "table find(string_view)", "map": "map find(std::string(view))",
             "map_transparent": "map find(string_view), transparent"}
    for structure, name in names.items():
        hit, miss = samples[(structure, "hits")], samples[(structure, "misses")]
        print("  %-36s %8.1f %7.1f %15.1f %7.1f" % (name, statistics.median(hit), min(hit),
                                                    statistics.median(miss), min(miss)))

    def ratios(structure, kind):
        mine, theirs = samples[("table", kind)], samples[(structure, kind)]
        return "%6.2f %6.2f" % (statistics.median(t / m for t, m in zip(theirs, mine)), min(theirs) / min(mine))

    print("\nmap / table (above 1: the table is faster)    paired median   best rounds")
    for structure in ("map", "map_transparent"):
        for kind in ("hits", "misses"):
            print("  %-44s %s" % ("%s, %s:" % (names[structure], kind), ratios(structure, kind)))

    print("\nbytes: table %.1f MiB in read-only data (slots %.1f MiB, entries and paths %.1f MiB), map %.1f MiB of heap"
          % (sizes["table"] / 2**20, sizes["slots"] / 2**20, (sizes["table"] - sizes["slots"]) / 2**20,
             sizes["map_heap"] / 2**20))


def compare_with_baseline(args):
    """The table's lookups compiled against the consumer headers of now and of args.baseline, in turn."""
    tool = build_tool(args.build_dir)
    scratch = tempfile.mkdtemp(prefix="ko_lookup.")
    try:
        headers = os.path.join(scratch, "baseline")
        os.makedirs(headers)
        archive = subprocess.run(["git", "-C", ROOT, "archive", args.baseline, "consumer"], check=True,
                                 capture_output=True).stdout
        subprocess.run(["tar", "-x", "-C", headers], input=archive, check=True)
        paths = asset_paths(args.files)
        tree = os.path.join(scratch, "www")
        make_tree(tree, paths)
        programs = {"now": build_program(tool, scratch, tree), "baseline": build_program(tool, scratch, tree, headers)}
        paths_file = os.path.join(scratch, "paths.txt")
        with open(paths_file, "w") as f:
            f.writelines("/" + p + "\n" for p in paths)
        samples = {}
        for _ in range(args.runs):
            for name, program in programs.items():
                found, _ = run_program(program, paths_file, args.rounds)
                for kind in ("hits", "misses"):
                    samples.setdefault((name, kind), []).extend(found[("table", kind)])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("%d files, %d runs of %d rounds each; table find(string_view), ns per lookup (median, best)"
          % (args.files, args.runs, args.rounds))
    for kind in ("hits", "misses"):
        now, base = samples[("now", kind)], samples[("baseline", kind)]
        print("  %-7s now %6.1f %6.1f   %s %6.1f %6.1f   baseline / now: median %.3f, best %.3f"
              % (kind, statistics.median(now), min(now), args.baseline, statistics.median(base), min(base),
                 statistics.median(base) / statistics.median(now), min(base) / min(now)))


if __name__ == "__main__":
    main()
