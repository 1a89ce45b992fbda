"""What only the Windows build can do: sharing modes, checked under Wine."""

import select
import subprocess
from typing import NamedTuple

import pytest

import wine
from support import FAILURE, HELPER_TIMEOUT, SOURCE, TARGET

pytestmark = pytest.mark.windows


class Held:
    """Another process that holds a file open with the given access and sharing."""

    def __init__(self, pytestconfig, copia, directory, name, access, sharing):
        hold = pytestconfig.getoption("--hold")
        assert hold, "--hold is needed for the Windows cases"
        self.process = subprocess.Popen(
            ["wine", str(hold.resolve()), name, access, sharing],
            cwd=directory,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            env=copia.wine.env,
        )
        ready, _, _ = select.select([self.process.stdout], [], [], wine.TIMEOUT)
        assert ready, f"{hold.name} did not start within {wine.TIMEOUT} s"
        assert self.process.stdout.readline() == b"held\n"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.stdin.close()
        assert self.process.wait(timeout=HELPER_TIMEOUT) == 0


SOURCE_BYTES = b"source\r\n" * 200
OLD_TARGET = b"old target"

class Holding(NamedTuple):
    held: str  # the file held
    access: str  # of the holder: "", "r", "w" or "rw"
    sharing: str  # what the holder allows others, the same way
    status: int
    line: str | None
    target: bytes | None  # what nuovo.exe holds afterwards; None: there is none


CASES = [
    pytest.param(Holding(TARGET, "r", "r", FAILURE, "target", OLD_TARGET),
                 id="target held without sharing for writing"),
    pytest.param(Holding(TARGET, "rw", "", FAILURE, "target", OLD_TARGET),
                 id="target held without any sharing"),
    pytest.param(Holding(SOURCE, "r", "w", FAILURE, "source", None),
                 id="source held without sharing for reading"),
    pytest.param(Holding(SOURCE, "rw", "", FAILURE, "source", None),
                 id="source held without any sharing"),
    pytest.param(Holding(SOURCE, "rw", "rw", 0, None, SOURCE_BYTES),
                 id="source held, sharing reading and writing"),
    pytest.param(Holding(TARGET, "rw", "rw", 0, None, SOURCE_BYTES),
                 id="target held, sharing reading and writing"),
]


@pytest.mark.parametrize("case", CASES)
def test_files_held_by_another_process(pytestconfig, copia, workdir, case):
    (workdir / SOURCE).write_bytes(SOURCE_BYTES)
    if case.held == TARGET:
        (workdir / TARGET).write_bytes(OLD_TARGET)

    with Held(pytestconfig, copia, workdir, case.held, case.access, case.sharing):
        result = copia.run(workdir)

    assert (result.returncode, result.stdout) == (case.status, copia.line(case.line))
    assert ((workdir / TARGET).read_bytes() if (workdir / TARGET).exists() else None) == case.target
    assert (workdir / SOURCE).read_bytes() == SOURCE_BYTES


# The lines that README.md's Use section and README.txt give a batch file, each after
# a line that runs copia.exe.
BATCH_TESTS = [
    pytest.param("if %errorlevel% neq 0 goto failed", id="if %errorlevel% neq 0"),
    pytest.param("if not errorlevel 0 goto failed", id="if not errorlevel 0"),
]


@pytest.mark.parametrize("test", BATCH_TESTS)
def test_a_batch_file_tells_failure_from_success(copia, workdir, test):
    program = "Z:" + copia.command[-1].replace("/", "\\")
    batch = ["@echo off", program, test, "echo copied", "goto end", ":failed", "echo failed",
             ":end"]
    (workdir / "check.bat").write_bytes("\r\n".join(batch + [""]).encode())
    outcomes = []
    for source in (b"source", None):
        (workdir / TARGET).unlink(missing_ok=True)
        (workdir / SOURCE).unlink(missing_ok=True)
        if source is not None:
            (workdir / SOURCE).write_bytes(source)
        result = copia.wine.run(["wine", "cmd", "/c", "check.bat"], cwd=workdir,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        outcomes.append(result.stdout.decode().splitlines()[-1])
    assert outcomes == ["copied", "failed"]


def test_a_32_bit_console_program_that_needs_only_windows_own_dlls(copia):
    # Imported here: only the Windows leg has pefile.
    import check_exe
    import pefile

    check_exe.check_headers(pefile.PE(copia.command[-1]))
