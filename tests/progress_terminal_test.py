#!/usr/bin/env python3
"""--progress on a terminal and elsewhere: a count of many starts is one
running line on a terminal (each count rewritten in place after a carriage
return, one newline at its end), and the first, every tenth and the last
count in a file; the other stages' lines are the same either way.

    python3 tests/progress_terminal_test.py HAPFREQ_BINARY
"""
import os
import pty
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
INPUT = os.path.join(os.path.dirname(HERE), "examples", "snp.geno")
STARTS = 25
COUNT = re.compile(r"final EM \([^)]*\): (\d+) of %d starts done \(\d+%%\)" % STARTS)


def on_terminal(binary, report):
    """stderr as the terminal shows it: the bytes read from a pty."""
    master, slave = pty.openpty()
    run = subprocess.Popen([binary, "--progress", "--final-em", "--starts", str(STARTS), INPUT, report],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    chunks = []
    while True:
        try:
            data = os.read(master, 65536)
        except OSError:  # the pty is closed once the program ends
            break
        if not data:
            break
        chunks.append(data)
    os.close(master)
    return run.wait(), b"".join(chunks).decode("utf-8", "replace").replace("\r\n", "\n")


def main():
    binary = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as work:
        status, shown = on_terminal(binary, os.path.join(work, "tty.report"))
        if status != 0:
            failures.append("on a terminal: status %d" % status)
        lines = shown.split("\n")
        counting = [l for l in lines if COUNT.search(l)]
        # One line holds every count, each after a carriage return.
        if len(counting) != 1:
            failures.append("on a terminal: the counts take %d lines, not one: %r" % (len(counting), counting[:3]))
        else:
            counts = [int(m.group(1)) for m in COUNT.finditer(counting[0])]
            if counts != list(range(1, STARTS + 1)) or counting[0].count("\r") != STARTS:
                failures.append("on a terminal: the running line holds counts %s" % counts)
        if not any(l.endswith("] writing " + os.path.join(work, "tty.report")) for l in lines):
            failures.append("on a terminal: the line after the counts is not on a line of its own: %r" % shown[-300:])

        log = os.path.join(work, "progress.log")
        with open(log, "w") as err:
            status = subprocess.run([binary, "--progress", "--final-em", "--starts", str(STARTS), INPUT,
                                     os.path.join(work, "file.report")], stderr=err).returncode
        text = open(log).read()
        counts = [int(m.group(1)) for m in COUNT.finditer(text)]
        if status != 0 or "\r" in text or counts != [1, 10, 20, 25]:
            failures.append("in a file: status %d, counts %s" % (status, counts))
        if open(os.path.join(work, "file.report")).read() != open(os.path.join(work, "tty.report")).read():
            failures.append("the reports differ")
    for f in failures:
        print("FAILED: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
