#!/usr/bin/env python3
# check_runner.py - the mutation runner's own test: runs scripts/mutate on the
# fixture project and checks its report against the known outcome of every
# mutant, then that a second run resumes, a sample repeats and keys survive
# an unrelated edit. It only writes below the work directory it is given.
import os
import shutil
import subprocess
import sys

MUTATE, HERE, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
PROJECT = os.path.join(WORK, "fixture")
failures = []


def mutate(*extra):
    cmd = [sys.executable, MUTATE, "--root", PROJECT,
           "--map", os.path.join(PROJECT, "mutate-map.txt"),
           "--equivalent", os.path.join(PROJECT, "mutate-equivalent.txt"),
           "--work", os.path.join(WORK, "mutants"), "--sanitize", "",
           "--jobs", "2", "--build-jobs", "1", "--test-jobs", "1", "--timeout", "3"]
    r = subprocess.run(cmd + list(extra), capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("mutate %s failed (%d):\n%s%s" % (" ".join(extra), r.returncode,
                                                   r.stdout, r.stderr))
    return r.stdout


def check(cond, what):
    if not cond:
        failures.append(what)


def outcome_lines(report):
    """The report's mutant and summary lines, without the name of the test
    that killed each one and without the wall time."""
    out = []
    for line in report.splitlines():
        if line.startswith("wall time:"):
            continue
        if line.endswith(")") and "  killed (" in line:
            line = line[:line.rindex(" (")]
        out.append(line)
    return out


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    shutil.copytree(os.path.join(HERE, "fixture"), PROJECT)

    first = mutate()
    check("36 mutants in 1 files, 36 to run" in first, "first run plans all 36 mutants")
    with open(os.path.join(WORK, "mutants", "report.txt")) as f:
        got = outcome_lines(f.read())
    with open(os.path.join(HERE, "expected-report.txt")) as f:
        want = f.read().splitlines()
    for n, (g, w) in enumerate(zip(got, want), 1):
        check(g == w, "report line %d:\n  got  %s\n  want %s" % (n, g, w))
    check(len(got) == len(want), "report has %d lines, want %d" % (len(got), len(want)))

    check("36 mutants in 1 files, 0 to run" in mutate(), "second run resumes: nothing to run")
    check("6 to run" in mutate("--rerun", "survived"), "--rerun survived runs the 6 survivors")
    check("5 mutants in 1 files, 2 to run" in mutate("--rerun", "survived", "--match", " ror "),
          "--match narrows --rerun to the two surviving boundary moves")

    # An entry that names a mutant some test kills is reported, not obeyed.
    with open(os.path.join(PROJECT, "mutate-equivalent.txt"), "a") as f:
        f.write("lib/fixture.cpp fixture_values const 2 3 #1 a reason that no longer holds\n")
    mutate("--report-only")
    with open(os.path.join(WORK, "mutants", "report.txt")) as f:
        check("equivalent entry names a killed mutant: lib/fixture.cpp fixture_values const 2 3 #1"
              in f.read().splitlines(), "an entry naming a killed mutant is reported")

    full = mutate("--list").splitlines()
    sample = mutate("--list", "--sample", "5", "--seed", "7").splitlines()
    check(sample == mutate("--list", "--sample", "5", "--seed", "7").splitlines(),
          "the same seed draws the same sample")
    check(len(sample) == 5 and all(s in full for s in sample),
          "a sample is 5 of the full list, in its order")
    check([s for s in full if s in sample] == sample, "a sample keeps source order")
    calls = mutate("--list", "--match", r" call \S+ - ").splitlines()
    check(calls and calls == [s for s in full if " call " in s.split("[", 1)[1]],
          "--match keeps exactly the matching mutants, in their order")

    # A line added above every function moves the lines, not the keys.
    src = os.path.join(PROJECT, "lib", "fixture.cpp")
    with open(src) as f:
        text = f.read()
    with open(src, "w") as f:
        f.write("/* one more line */\n" + text)
    moved = mutate("--list").splitlines()
    check([k.split("[", 1)[1] for k in moved] == [k.split("[", 1)[1] for k in full],
          "keys do not change when lines move")
    check(moved[0].startswith("lib/fixture.cpp:13 "), "line numbers follow the edit")

    for f in failures:
        print("FAILED: " + f)
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
