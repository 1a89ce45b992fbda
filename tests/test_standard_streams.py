"""Standard output that no message can reach, and standard input and output
closed, so that the files take their descriptors: no outcome changes, and
no message lands in a file."""

import os
from typing import Callable, NamedTuple

import pytest

from support import FAILURE, FILE_SIZE_LIMIT, MIB, SOURCE, TARGET, limit_file_size, sized

SOURCE_CONTENT = sized(1500)


def _closed_stdout():
    os.close(1)


def _closed_stdin_and_stdout():
    # The source then opens as descriptor 0 and the target as 1, where a
    # message written before the files are closed would land.
    os.close(0)
    os.close(1)


def _closed_stdin_and_stdout_and_a_size_limit():
    limit_file_size()
    _closed_stdin_and_stdout()


def _full_stdout():
    return os.open("/dev/full", os.O_WRONLY)


def _stdout_nobody_reads():
    read_end, write_end = os.pipe()
    os.close(read_end)
    return write_end


class Stdout(NamedTuple):
    """Standard output closed by the child before copia starts, or a
    descriptor to give it."""
    preexec: Callable | None = None
    open: Callable | None = None


UNUSABLE_STDOUT = [
    pytest.param(Stdout(preexec=_closed_stdout), id="closed"),
    pytest.param(Stdout(open=_full_stdout), id="full device"),
    pytest.param(Stdout(open=_stdout_nobody_reads), id="pipe nobody reads"),
]

# Every set-up of this file takes (copia, workdir, away) and prepares workdir.


def _copyable(copia, workdir, away):
    (workdir / SOURCE).write_bytes(SOURCE_CONTENT)


def _source_missing(copia, workdir, away):
    pass


def _target_directory(copia, workdir, away):
    _copyable(copia, workdir, away)
    (workdir / TARGET).mkdir()


def _read_error_source(copia, workdir, away):
    os.symlink("/proc/self/mem", workdir / SOURCE)


def _source_above_the_size_limit(copia, workdir, away):
    (workdir / SOURCE).write_bytes(sized(MIB))


class Run(NamedTuple):
    prepare: Callable
    status: int
    target: bytes | None  # what nuovo.exe holds afterwards; None: it is no file


RUNS_WITHOUT_STDOUT = [
    pytest.param(Run(_copyable, 0, SOURCE_CONTENT), id="a copy"),
    pytest.param(Run(_source_missing, FAILURE, None), id="source missing"),
    pytest.param(Run(_target_directory, FAILURE, None), id="target a directory"),
]


@pytest.mark.parametrize("stdout", UNUSABLE_STDOUT)
@pytest.mark.parametrize("run", RUNS_WITHOUT_STDOUT)
def test_unusable_standard_output_changes_no_outcome(copia, workdir, away, stdout, run):
    run.prepare(copia, workdir, away)
    fd = stdout.open() if stdout.open else None
    try:
        result = copia.run(workdir, stdout=fd, preexec_fn=stdout.preexec)
    finally:
        if fd is not None:
            os.close(fd)

    assert result.returncode == run.status
    assert result.stderr == b""
    if run.target is not None:
        assert (workdir / TARGET).read_bytes() == run.target
    # The source may have been given descriptor 1: no message went into it.
    if (workdir / SOURCE).exists():
        assert (workdir / SOURCE).read_bytes() == SOURCE_CONTENT


class ClosedRun(NamedTuple):
    prepare: Callable
    before_copia: Callable  # what runs in the child first
    status: int
    target: bytes  # what nuovo.exe, descriptor 1, holds: never a message


RUNS_WITH_STDIN_AND_STDOUT_CLOSED = [
    pytest.param(ClosedRun(_copyable, _closed_stdin_and_stdout, 0, SOURCE_CONTENT), id="a copy"),
    pytest.param(ClosedRun(_read_error_source, _closed_stdin_and_stdout, FAILURE, b""),
                 id="a read error"),
    pytest.param(ClosedRun(_source_above_the_size_limit, _closed_stdin_and_stdout_and_a_size_limit,
                           FAILURE, sized(MIB)[:FILE_SIZE_LIMIT]), id="a write error"),
]


@pytest.mark.posix
@pytest.mark.parametrize("run", RUNS_WITH_STDIN_AND_STDOUT_CLOSED)
def test_standard_input_and_output_closed(copia, workdir, away, run):
    run.prepare(copia, workdir, away)
    result = copia.run(workdir, stdout=None, preexec_fn=run.before_copia)
    assert (result.returncode, result.stderr) == (run.status, b"")
    assert (workdir / TARGET).read_bytes() == run.target
