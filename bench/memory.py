#!/usr/bin/env python3
"""Memory of the generator and of compiling its output, as the tree grows.

    python3 bench/memory.py [--tool build/ko_resource_builder] [--baseline other/ko_resource_builder]
                            [--files 1000,10000,100000] [--compile 1000,10000] [--options "-i8 -t"]

For each number of files, makes a tree of that many small files (100 to a
directory, two levels deep, a few bytes each) in a temporary directory and
reports:
  - the generator's peak RSS and seconds with each set of options (-t, and
    -i8 -t as ko_add_resources() runs it), and the RSS per file;
  - with --compile, for the sizes listed there: the peak RSS of g++ -O2
    compiling each unit that the generator wrote with --compile-options
    (as ko_add_resources() runs it: -iN -r -s -t -l, N one part per 1,500
    files, at least 8, at most 4096; the code file, each data part with its
    records and its slices of the table, the table), the largest of each
    kind; the baseline's with --baseline-compile-options (-i8 -r -t -l, as
    before the parts grew with the set), its {parts} at most
    --baseline-max-parts (256, what -iN took before 4096). With
    --largest-parts N, only the N largest data parts (by their size) are
    compiled beside the code file and the table: a million files make
    hundreds of parts.
With --baseline, the same figures for that tool in the same run, and the
ratio. The peak RSS is that of /usr/bin/time -f %M, the largest process's
(cc1plus or as for a compile). The trees and outputs are removed afterwards.
A million files take about 4 GB of disk and a few minutes to make: --trees keeps
them for the next run.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXTENSIONS = ["js", "css", "html", "png", "json", "txt", "svg", "woff2"]
PCH = '#pragma once\n#include "consumer/ko_resource.h"\n#include "consumer/ko_assets.h"\n#include "resources.h"\n'


def make_tree(root, files):
    os.makedirs(root)
    for i in range(files):
        directory = os.path.join(root, "d%03d" % (i // 10000), "s%03d" % (i // 100 % 100))
        if i % 100 == 0:
            os.makedirs(directory, exist_ok=True)
        name = "file_%07d.%s" % (i, EXTENSIONS[i % len(EXTENSIONS)])
        with open(os.path.join(directory, name), "w") as f:
            f.write("content of file %d\n" % i)


def measured(argv, cwd):
    """Peak RSS (KiB) and seconds of argv, through /usr/bin/time."""
    report = os.path.join(cwd, "time.txt")
    subprocess.run(["/usr/bin/time", "-f", "%M %e", "-o", report] + argv, cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL)
    with open(report) as f:
        rss, seconds = f.read().split()[-2:]
    os.remove(report)
    return int(rss), float(seconds)


def generate(tool, options, tree, out):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    with open(os.path.join(out, "pch.h"), "w") as f:
        # The split form's code file reads none of the header, and ko_add_resources() does not include it.
        f.write(PCH.replace('#include "resources.h"\n', "") if "-s" in options else PCH)
    return measured([tool, "-q"] + options + [os.path.join(out, "resources.cpp"), "-d", tree, "*"], out)


def unit_kind(name):
    """resources.cpp, resources.data3.cpp, resources.records12.cpp -> code, data, records."""
    if name == "resources.cpp":
        return "code"
    return re.sub(r"[0-9]+$", "", name.split(".")[1])


def compile_units(out, largest_parts):
    """The largest peak RSS (KiB) of each kind of unit, with its unit, and the number of units
    (with largest_parts, of the data parts only that many, the largest files)."""
    largest = {}
    units = sorted(n for n in os.listdir(out) if n.endswith(".cpp"))
    compiled = units
    if largest_parts:
        parts = sorted((n for n in units if unit_kind(n) == "data"), key=lambda n: -os.path.getsize(os.path.join(out, n)))
        compiled = [n for n in units if unit_kind(n) != "data"] + parts[:largest_parts]
    for unit in compiled:
        rss, _ = measured(["g++", "-std=c++20", "-O2", "-I", ROOT, "-I", out, "-c", unit, "-o", "/dev/null"], out)
        kind = unit_kind(unit)
        if rss > largest.get(kind, (0, ""))[0]:
            largest[kind] = (rss, unit)
    return largest, len(units)


def parts_for(files, most=4096):
    """The data parts that ko_add_resources() gives a set of this many files: one per 1,500, at least 8."""
    return min(most, max(8, (files + 1499) // 1500))


def mib(kib):
    return "%.1f MiB" % (kib / 1024)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", default=os.path.join(ROOT, "build", "ko_resource_builder"))
    parser.add_argument("--baseline", help="another build of the tool, measured in the same run")
    parser.add_argument("--files", default="1000,10000,100000", help="sizes of the trees (1000000 is the goal's)")
    parser.add_argument("--compile", default="", help="sizes whose units are compiled and measured")
    parser.add_argument("--options", action="append", help="generator options (repeatable); default -t and -i8 -t")
    parser.add_argument("--compile-options", default="-i{parts} -r -s out.parts -t -l",
                        help="the tool's options for --compile ({parts}: as ko_add_resources() counts them)")
    parser.add_argument("--baseline-compile-options", default="-i8 -r -t -l", help="the baseline's options for --compile")
    parser.add_argument("--baseline-max-parts", type=int, default=256, help="the most data parts the baseline takes")
    parser.add_argument("--largest-parts", type=int, default=0,
                        help="compile only this many data parts, the largest (0: all)")
    parser.add_argument("--runs", type=int, default=1, help="runs of each tool, interleaved: the fewest seconds count")
    parser.add_argument("--trees", help="keep the trees in this directory and use them again in later runs")
    args = parser.parse_args()
    if not os.path.exists("/usr/bin/time"):
        sys.exit("/usr/bin/time is missing: apt-get install time")
    option_sets = [o.split() for o in (args.options or ["-t", "-i8 -t"])]
    tools = [("tool", os.path.abspath(args.tool))]
    if args.baseline:
        tools.append(("baseline", os.path.abspath(args.baseline)))
    compile_sizes = {int(n) for n in args.compile.split(",") if n}
    sizes = sorted({int(n) for n in args.files.split(",") if n} | compile_sizes)

    scratch = tempfile.mkdtemp(prefix="ko_memory_")
    try:
        for files in sizes:
            tree = os.path.join(args.trees or scratch, "tree%d" % files)
            if not os.path.exists(tree + ".complete"):
                shutil.rmtree(tree, ignore_errors=True)
                make_tree(tree, files)
                if args.trees:
                    open(tree + ".complete", "w").close()
            for options in option_sets:
                figures = {}  # the largest RSS and the fewest seconds of each tool's runs, interleaved
                for run in range(args.runs):
                    for name, tool in tools:
                        try:
                            most = args.baseline_max_parts if name == "baseline" else 4096
                            rss, seconds = generate(tool, [o.replace("{parts}", str(parts_for(files, most))) for o in options],
                                                    tree, os.path.join(scratch, "out"))
                        except subprocess.CalledProcessError:
                            continue
                        old_rss, old_seconds = figures.get(name, (0, float("inf")))
                        figures[name] = (max(rss, old_rss), min(seconds, old_seconds))
                for name, _ in tools:
                    if name not in figures:
                        print("%9d files  %-8s %-10s fails (an option it does not have?)" % (files, name, " ".join(options)))
                        continue
                    rss, seconds = figures[name]
                    print("%9d files  %-8s %-10s peak RSS %10s  %6.0f B/file  %7.2f s  %5.1f us/file"
                          % (files, name, " ".join(options), mib(rss), rss * 1024 / files, seconds,
                             seconds * 1e6 / files), flush=True)
                if len(figures) == 2:
                    print("%9d files  tool / baseline: RSS %.2f, seconds %.2f"
                          % (files, figures["tool"][0] / figures["baseline"][0],
                             figures["tool"][1] / figures["baseline"][1]))
            if files in compile_sizes:
                for name, tool in tools:
                    out = os.path.join(scratch, "out")
                    options = args.compile_options if name == "tool" else args.baseline_compile_options
                    most = 4096 if name == "tool" else args.baseline_max_parts
                    options = options.replace("{parts}", str(parts_for(files, most)))
                    generate(tool, options.split(), tree, out)
                    largest, count = compile_units(out, args.largest_parts)
                    for kind, (rss, unit) in sorted(largest.items()):
                        print("%9d files  %-8s %-10s compile, %3d units: largest %-6s unit %10s  (%s)"
                              % (files, name, options, count, kind, mib(rss), unit), flush=True)
            if not args.trees:
                shutil.rmtree(tree)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
