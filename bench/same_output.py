#!/usr/bin/env python3
"""Whether two builds of the generator write the same bytes.

    python3 bench/same_output.py <baseline tool> [<tool>] [--files 3000]

Runs both over the sample site (sample/www), builder/testdata and a
synthetic tree (with names whose labels clash and a second source of the
same URL paths), with each set of options below, in the same directory one
after the other (the -i form names files by their absolute paths), and
compares every file they write. The compressed copies of -z are made by
build/ko_compress. Prints the differing files and exits 1 if any differ.
"""

import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from memory import make_tree  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OPTION_SETS = [[], ["-t"], ["-i"], ["-i3"], ["-i", "-t"], ["-i3", "-t"], ["-t", "-z", "VARIANTS"],
               ["-i3", "-t", "-z", "VARIANTS"], ["-l"], ["-t", "-l"], ["-i8", "-M", "out.d", "-t", "-l"],
               ["-f", "-t"], ["-i3", "-n", "named", "-t"], ["-b"]]


def add_clashes(tree):
    """Names whose labels clash, odd bytes, an empty file and files that compress."""
    odd = os.path.join(tree, "odd")
    os.makedirs(odd)
    for name in ["a-b.js", "a_b.js", "a.b.js", "9lives.txt", "quote\"s.txt", "back\\slash.css", "new.html",
                 "delete.css", "empty.bin", "\u00e9t\u00e9.html"]:
        with open(os.path.join(odd, name), "w") as f:
            f.write("" if name == "empty.bin" else name * 3)
    for name in ["big.js", "same-as-big.js", "text/html"]:  # compressed copies, a tag twice, a path like a type
        os.makedirs(os.path.dirname(os.path.join(odd, name)), exist_ok=True)
        with open(os.path.join(odd, name), "w") as f:
            f.write("function f() { return 1; }\n" * 200)
    with open(os.path.join(odd, "bom.txt"), "wb") as f:
        f.write(b"\xef\xbb\xbfwith a mark\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("baseline")
    parser.add_argument("tool", nargs="?", default=os.path.join(ROOT, "build", "ko_resource_builder"))
    parser.add_argument("--files", type=int, default=3000)
    args = parser.parse_args()
    tools = [os.path.abspath(args.baseline), os.path.abspath(args.tool)]
    compressor = os.path.join(ROOT, "build", "ko_compress")

    scratch = tempfile.mkdtemp(prefix="ko_same_")
    differing = 0
    try:
        synthetic = os.path.join(scratch, "synthetic")
        make_tree(synthetic, args.files)
        add_clashes(synthetic)
        shutil.copytree(os.path.join(synthetic, "odd"), os.path.join(scratch, "again", "odd"))
        inputs = {
            "sample": (os.path.join(ROOT, "sample"), ["www"]),
            "testdata": (os.path.join(ROOT, "builder"), ["testdata"]),
            "synthetic": (synthetic, ["*", "-d", os.path.join(scratch, "again"), "-p", "/", "*"]),
        }
        for input_name, (directory, sources) in inputs.items():
            variants = os.path.join(scratch, "variants", input_name)
            # The copies are kept by the path below the source.
            below = directory if sources[0] == "*" else os.path.join(directory, sources[0])
            subprocess.run([compressor, "-q", variants, below], check=True, stdout=subprocess.DEVNULL)
            for options in OPTION_SETS:
                options = [variants if o == "VARIANTS" else o for o in options]
                outputs = []
                for k, tool in enumerate(tools):
                    out = os.path.join(scratch, "out")
                    os.makedirs(out)
                    run = subprocess.run([tool, "-q"] + options + [os.path.join(out, "out.cpp"), "-d", directory]
                                         + sources, cwd=out, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                    with open(os.path.join(out, "console.txt"), "wb") as f:
                        f.write(run.stdout + b"\nstatus %d\n" % run.returncode)
                    kept = os.path.join(scratch, "kept%d" % k)
                    os.rename(out, kept)
                    outputs.append(kept)
                names = sorted(set(os.listdir(outputs[0])) | set(os.listdir(outputs[1])))
                for name in names:
                    a, b = (os.path.join(o, name) for o in outputs)
                    if not (os.path.exists(a) and os.path.exists(b) and filecmp.cmp(a, b, shallow=False)):
                        differing += 1
                        print("differs: %s %s: %s" % (input_name, " ".join(options), name))
                print("%-10s %-40s %d files compared" % (input_name, " ".join(options), len(names)), flush=True)
                for o in outputs:
                    shutil.rmtree(o)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    sys.exit(1 if differing else 0)


if __name__ == "__main__":
    main()
