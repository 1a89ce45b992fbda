"""Writes that cannot go on: a pipe whose reader leaves, the file-size limit.
Each must end the copy as a write error, never by a signal."""

import os
import subprocess
from typing import NamedTuple

import pytest

from support import FAILURE, FILE_SIZE_LIMIT, HELPER_TIMEOUT, MIB, SOURCE, TARGET, limit_file_size, sized

pytestmark = pytest.mark.posix

# The set-ups of the pipe cases take (copia, workdir, away) and run copia;
# they return its result, the reader, and what copia printed.


def _fifo_reader(copia, workdir, away):
    """nuovo.exe a FIFO whose reader takes 4096 bytes and goes; the line
    comes on standard output."""
    os.mkfifo(workdir / TARGET)
    reader = subprocess.Popen(["head", "-c", "4096", TARGET], cwd=workdir, stdout=subprocess.DEVNULL)
    return copia.run(workdir), reader, copia.line("write")


def _standard_output_reader(copia, workdir, away):
    """nuovo.exe standard output, a pipe whose reader takes 100 bytes and
    goes; the line is lost with it."""
    os.symlink("/dev/stdout", workdir / TARGET)
    read_end, write_end = os.pipe()
    reader = subprocess.Popen(["head", "-c", "100"], stdin=read_end, stdout=subprocess.DEVNULL)
    os.close(read_end)
    try:
        return copia.run(workdir, stdout=write_end), reader, None
    finally:
        os.close(write_end)


@pytest.mark.parametrize("start", [
    pytest.param(_fifo_reader, id="a FIFO"),
    pytest.param(_standard_output_reader, id="standard output"),
])
def test_target_pipe_whose_reader_leaves(copia, workdir, away, start):
    (workdir / SOURCE).write_bytes(sized(5_000_000))
    result, reader, stdout = start(copia, workdir, away)
    assert result.returncode == FAILURE
    assert result.stdout == stdout
    assert result.stderr == b""
    assert reader.wait(timeout=HELPER_TIMEOUT) == 0


class SizeLimit(NamedTuple):
    source_size: int
    status: int
    line: str | None
    kept: int  # bytes of the source that nuovo.exe holds afterwards


FILE_SIZE_LIMITS = [
    pytest.param(SizeLimit(MIB, FAILURE, "write", FILE_SIZE_LIMIT), id="source above the limit"),
    pytest.param(SizeLimit(8000, 0, None, 8000), id="source below the limit"),
]


@pytest.mark.parametrize("case", FILE_SIZE_LIMITS)
def test_file_size_limit(copia, workdir, case):
    content = sized(case.source_size)
    (workdir / SOURCE).write_bytes(content)

    result = copia.run(workdir, preexec_fn=limit_file_size)

    assert (result.returncode, result.stdout) == (case.status, copia.line(case.line))
    assert (workdir / TARGET).read_bytes() == content[:case.kept]
