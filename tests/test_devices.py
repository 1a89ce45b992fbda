"""Sources and targets that are no file on a disk: a pipe or a device is
never the source under another name, and has no length to cut."""

import os
import subprocess
from typing import Callable, NamedTuple

import pytest

from support import FAILURE, HELPER_TIMEOUT, SOURCE, TARGET, sized

PAYLOAD = sized(100_000)

# Every set-up of this file takes (copia, workdir, away) and prepares
# workdir; it returns a process that runs beside copia, or None.


def _fifo_source_with_a_writer(copia, workdir, away):
    os.mkfifo(workdir / SOURCE)
    payload = away / "payload"
    payload.write_bytes(PAYLOAD)
    return subprocess.Popen(["dd", f"if={payload}", f"of={SOURCE}", "status=none"], cwd=workdir)


def _names(source, target):
    """A set-up of esempio.exe and nuovo.exe: a path links the name there,
    bytes make a file of them, None leaves the name unused."""

    def prepare(copia, workdir, away):
        for name, what in ((SOURCE, source), (TARGET, target)):
            if isinstance(what, str):
                os.symlink(what, workdir / name)
            elif what is not None:
                (workdir / name).write_bytes(what)

    return prepare


class Device(NamedTuple):
    prepare: Callable
    status: int
    line: str | None
    target: bytes | None  # what nuovo.exe holds afterwards; None: it is a device


DEVICES_AND_PIPES = [
    pytest.param(Device(_fifo_source_with_a_writer, 0, None, PAYLOAD), id="source a FIFO with a writer"),
    pytest.param(Device(_names("/dev/null", None), 0, None, b""), id="source a link to /dev/null"),
    pytest.param(Device(_names(PAYLOAD, "/dev/null"), 0, None, None), id="target a link to /dev/null"),
    pytest.param(Device(_names(PAYLOAD, "/dev/full"), FAILURE, "write", None),
                 id="target a link to /dev/full"),
    pytest.param(Device(_names("/dev/zero", "/dev/full"), FAILURE, "write", None),
                 id="from /dev/zero to /dev/full"),
]


@pytest.mark.parametrize("case", DEVICES_AND_PIPES)
def test_devices_and_pipes(copia, workdir, away, case):
    writer = case.prepare(copia, workdir, away)

    result = copia.run(workdir)

    if writer is not None:
        writer.wait(timeout=HELPER_TIMEOUT)
    assert (result.returncode, result.stdout) == (case.status, copia.line(case.line))
    if case.target is not None:
        assert (workdir / TARGET).read_bytes() == case.target
    assert sorted(p.name for p in workdir.iterdir()) == [SOURCE, TARGET]


@pytest.mark.posix
def test_a_read_error_during_the_copy(copia, workdir):
    # Reading the process's own memory at address 0 fails at once.
    os.symlink("/proc/self/mem", workdir / SOURCE)
    result = copia.run(workdir)
    assert (result.returncode, result.stdout) == (FAILURE, copia.line("read"))
    assert (workdir / TARGET).read_bytes() == b""
