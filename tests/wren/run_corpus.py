#!/usr/bin/env python3
"""Runs every case of the Wren conformance corpus through wren-run.

A case is NAME.wren with NAME.expected beside it: the exact bytes the script
must write to standard output. The first line of NAME.wren is a comment that
names the behaviour pinned; a line "// exit: N" among the first lines sets the
expected exit status (0 when absent). Modules a case imports live in
NAME.modules/.

  run_corpus.py WREN_RUN CORPUS_DIR [--gc-stress] [--valgrind] [--only NAME,...]

--valgrind runs each case under valgrind's memcheck and fails on any error or
leaked block, after the machine is destroyed.
"""
import os
import re
import subprocess
import sys


def main():
    wren_run, corpus = sys.argv[1], sys.argv[2]
    extra = [a for a in sys.argv[3:] if a == "--gc-stress"]
    prefix = []
    if "--valgrind" in sys.argv[3:]:
        prefix = ["valgrind", "-q", "--leak-check=full", "--errors-for-leak-kinds=all",
                  "--error-exitcode=99"]
    cases = sorted(f[:-5] for f in os.listdir(corpus) if f.endswith(".wren"))
    if "--only" in sys.argv:
        only = sys.argv[sys.argv.index("--only") + 1].split(",")
        cases = [c for c in cases if c in only]
    failures = 0
    for name in cases:
        script = os.path.join(corpus, name + ".wren")
        with open(script, "rb") as f:
            head = f.read(400).decode("utf-8", "replace")
        m = re.search(r"^// exit: (\d+)$", head, re.M)
        want_exit = int(m.group(1)) if m else 0
        with open(os.path.join(corpus, name + ".expected"), "rb") as f:
            want = f.read()
        run = subprocess.run(prefix + [wren_run] + extra + [script], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=120)
        if run.stdout != want or run.returncode != want_exit:
            failures += 1
            print("FAIL %s (exit %d, expected %d)" % (name, run.returncode, want_exit))
            got = run.stdout.decode("utf-8", "replace").splitlines()
            exp = want.decode("utf-8", "replace").splitlines()
            for i in range(max(len(got), len(exp))):
                g = got[i] if i < len(got) else "<none>"
                e = exp[i] if i < len(exp) else "<none>"
                if g != e:
                    print("  line %d: got      %r\n          expected %r" % (i + 1, g, e))
                    break
            if run.stderr:
                print("  stderr: " + run.stderr.decode("utf-8", "replace")[:2000])
    print("%d cases, %d failed" % (len(cases), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
