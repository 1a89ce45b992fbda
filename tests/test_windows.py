"""What only the Windows build can do: sharing modes, checked under Wine."""

import select
import subprocess

import pytest

import wine

from conftest import FAILURE, SOURCE, TARGET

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
        assert self.process.wait(timeout=60) == 0


SOURCE_BYTES = b"source\r\n" * 200
OLD_TARGET = b"old target"

# (file held, access of the holder, sharing it allows, exit status, line,
# what nuovo.exe holds afterwards, None when there is none)
CASES = {
    "target held without sharing for writing": (TARGET, "r", "r", FAILURE, "target", OLD_TARGET),
    "target held without any sharing": (TARGET, "rw", "", FAILURE, "target", OLD_TARGET),
    "source held without sharing for reading": (SOURCE, "r", "w", FAILURE, "source", None),
    "source held without any sharing": (SOURCE, "rw", "", FAILURE, "source", None),
    "source held, sharing reading and writing": (SOURCE, "rw", "rw", 0, None, SOURCE_BYTES),
    "target held, sharing reading and writing": (TARGET, "rw", "rw", 0, None, SOURCE_BYTES),
}


@pytest.mark.parametrize("case", CASES)
def test_files_held_by_another_process(pytestconfig, copia, workdir, case):
    held, access, sharing, status, message, target = CASES[case]
    (workdir / SOURCE).write_bytes(SOURCE_BYTES)
    if held == TARGET:
        (workdir / TARGET).write_bytes(OLD_TARGET)

    with Held(pytestconfig, copia, workdir, held, access, sharing):
        result = copia.run(workdir)

    assert (result.returncode, result.stdout) == (status, copia.line(message))
    assert ((workdir / TARGET).read_bytes() if (workdir / TARGET).exists() else None) == target
    assert (workdir / SOURCE).read_bytes() == SOURCE_BYTES


def test_a_32_bit_console_program_that_needs_only_windows_own_dlls(copia):
    # Imported here: only the Windows leg has pefile.
    import check_exe
    import pefile

    check_exe.check_headers(pefile.PE(copia.command[-1]))
