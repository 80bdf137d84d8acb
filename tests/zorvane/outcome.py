"""The verdict lines and exit status shared by the engine's measuring scripts."""
import sys

failures = []


def check(ok, line):
    """Prints one measured case as ok or FAIL and remembers the failures."""
    print(("ok    " if ok else "FAIL  ") + line)
    if not ok:
        failures.append(line)


def finish(passed):
    """Exits 1 after counting the failures, else prints `passed`."""
    if failures:
        print("%d case(s) failed" % len(failures))
        sys.exit(1)
    print(passed)
