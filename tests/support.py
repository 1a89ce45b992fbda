"""What every test file shares: the program's names and messages, the exit
status of a failure, the sizes and time limits of the cases, their sample
contents, the checks of runs under faults, one call failing or many at
random, and whether a process lives."""

import pathlib
import random
import resource
from typing import NamedTuple

SOURCE = "esempio.exe"
TARGET = "nuovo.exe"
MESSAGES = {
    "source": "File in lettura non aperto",
    "target": "File in scrittura non aperto",
    "read": "Errore di lettura",
    "write": "Errore di scrittura",
}
FAILURE = 255  # -1 as POSIX and Wine show an exit status

# The uid and gid that the permission cases drop to when the tests run as
# root, for whom every file is readable and writable.
NOBODY = 65534

# Seconds: one run of copia; a run that copies gigabytes; a helper process
# that is to end by itself.
RUN_TIMEOUT = 120
LARGE_RUN_TIMEOUT = 600
HELPER_TIMEOUT = 60

KIB, MIB, GIB = 1024, 1024**2, 1024**3

# The sparse source that lies past every 32-bit size and offset.
LARGE_SOURCE_SIZE = 4 * GIB + 4101

# The file-size limit (ulimit -f) that the cases of a write past it set.
FILE_SIZE_LIMIT = 8192


def limit_file_size():
    """Sets FILE_SIZE_LIMIT, in the child before copia starts."""
    resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))


def sized(size):
    """`size` bytes of every value, the same for the same size."""
    return random.Random(size).randbytes(size)


def check_runs_under_random_faults(copia, workdir, content, runs, run):
    """Runs `run(number)` for each number below `runs`: it runs copia once,
    with faults at random, in workdir, where esempio.exe holds `content`.
    Exit 0 must always mean an identical copy with nothing printed, any
    other end a failure with one of the lines, printed whole, or none; the
    source must never change; and every one of those outcomes must occur,
    so that the faults really struck in every place that has its own."""
    (workdir / SOURCE).write_bytes(content)
    copied, line_lost = "copied", "failed, line lost"
    outcomes = {copied: 0, line_lost: 0} | {copia.line(key).decode(): 0 for key in MESSAGES}
    for number in range(runs):
        result = run(number)
        output = result.stdout.decode()
        if result.returncode == 0:
            assert output == "", number
            assert (workdir / TARGET).read_bytes() == content, number
            outcomes[copied] += 1
        else:
            assert result.returncode == FAILURE, number
            outcome = output or line_lost
            assert outcome in outcomes and outcome != copied, (number, output)
            outcomes[outcome] += 1
        assert (workdir / SOURCE).read_bytes() == content, number
    assert all(count > 0 for count in outcomes.values()), outcomes


class Fault(NamedTuple):
    """One call failing, the files it meets, and what the run must do."""
    fail: object  # which call fails, and how, in the terms of what fails it
    source: bytes | None  # what esempio.exe holds beforehand; None: absent
    target: bytes | None  # what nuovo.exe holds beforehand; None: absent
    status: int
    line: str | None
    after: bytes | None  # what nuovo.exe holds afterwards; None: absent


def check_a_failing_call(copia, workdir, fault, run):
    """Puts fault's files in workdir and calls `run(fault.fail)`, which runs
    copia there once with that call failing; then checks the exit status,
    the line, what nuovo.exe holds, and that esempio.exe is as it was."""
    if fault.source is not None:
        (workdir / SOURCE).write_bytes(fault.source)
    if fault.target is not None:
        (workdir / TARGET).write_bytes(fault.target)

    result = run(fault.fail)

    assert (result.returncode, result.stdout) == (fault.status, copia.line(fault.line))
    target = workdir / TARGET
    assert (target.read_bytes() if target.exists() else None) == fault.after
    if fault.source is not None:
        assert (workdir / SOURCE).read_bytes() == fault.source


def alive(pid):
    """The process is there and no zombie."""
    try:
        stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except FileNotFoundError:
        return False
    return stat.rpartition(")")[2].split()[0] != "Z"
