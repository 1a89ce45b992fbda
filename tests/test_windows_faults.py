"""The Windows build's kernel32 calls failing one at a time, and at random,
under Wine, through copia-failing.exe: copia's own sources, built again,
with stand-ins for their imports (tests/failing_kernel32.cc)."""

import os

import pytest

from support import (FAILURE, SOURCE, TARGET, Fault, check_a_failing_call,
                     check_runs_under_random_faults, sized)

pytestmark = pytest.mark.windows

# Windows' error numbers (winerror.h).
ERROR_ACCESS_DENIED = 5
ERROR_INVALID_HANDLE = 6
ERROR_WRITE_FAULT = 29
ERROR_READ_FAULT = 30
ERROR_LOCK_VIOLATION = 33
ERROR_DISK_FULL = 112

CONTENT = sized(5000)  # ten blocks: ReadFile 11 is the end of the file
OLD = b"old target"
RANDOM_RUNS = 150


@pytest.fixture
def failing(pytestconfig, copia):
    """runs copia-failing.exe in a directory with the calls of COPIA_FAIL
    or COPIA_FAIL_RANDOM failing."""
    program = pytestconfig.getoption("--failing")
    assert program, "--failing is needed for the Windows cases"
    command = copia.command[:-1] + [str(program.resolve())]

    def run(workdir, **environment):
        return copia.run(workdir, command=command, environment=environment)

    return run


# Each Fault's call is COPIA_FAIL's CALL:N:HOW, the N-th call of CALL
# failing. Closing: the source is closed first, then the target. CreateFileW: the
# source, then the target as an existing file, then as a new one.
SINGLE_FAULTS = [
    pytest.param(Fault(f"CloseHandle:2:{ERROR_WRITE_FAULT}", CONTENT, None, FAILURE, "write", CONTENT),
                 id="the target's CloseHandle fails"),
    pytest.param(Fault(f"CloseHandle:1:{ERROR_INVALID_HANDLE}", CONTENT, None, 0, None, CONTENT),
                 id="the source's CloseHandle fails: the copy stands"),
    pytest.param(Fault(f"WriteFile:3:{ERROR_DISK_FULL}", CONTENT, OLD, FAILURE, "write", CONTENT[:1024]),
                 id="WriteFile fails: kept as far as it was written"),
    pytest.param(Fault("WriteFile:1:short WriteFile:10:short", CONTENT, OLD, 0, None, CONTENT),
                 id="WriteFile takes part of a block"),
    pytest.param(Fault(f"ReadFile:3:{ERROR_READ_FAULT}", CONTENT, OLD, FAILURE, "read", CONTENT[:1024]),
                 id="ReadFile fails: the blocks read before are kept"),
    pytest.param(Fault(f"ReadFile:1:{ERROR_READ_FAULT}", CONTENT, None, FAILURE, "read", b""),
                 id="the first ReadFile fails"),
    pytest.param(Fault(f"SetEndOfFile:1:{ERROR_ACCESS_DENIED}", CONTENT, OLD, FAILURE, "target", OLD),
                 id="SetEndOfFile fails: nuovo.exe as it was"),
    pytest.param(Fault(f"GetFileInformationByHandle:1:{ERROR_ACCESS_DENIED}", CONTENT, OLD, 0, None,
                       CONTENT), id="the source's GetFileInformationByHandle fails: the locks tell"),
    pytest.param(Fault(f"GetFileInformationByHandle:2:{ERROR_ACCESS_DENIED}", CONTENT, OLD, 0, None,
                       CONTENT), id="the target's GetFileInformationByHandle fails: the locks tell"),
    pytest.param(Fault(f"CreateFileW:1:{ERROR_ACCESS_DENIED}", CONTENT, OLD, FAILURE, "source", OLD),
                 id="CreateFileW fails for the source"),
    pytest.param(Fault(f"CreateFileW:2:{ERROR_ACCESS_DENIED}", CONTENT, OLD, FAILURE, "target", OLD),
                 id="CreateFileW fails for an existing target"),
    pytest.param(Fault(f"CreateFileW:3:{ERROR_ACCESS_DENIED}", CONTENT, None, FAILURE, "target", None),
                 id="CreateFileW fails creating the target"),
    pytest.param(Fault(f"GetStdHandle:1:{ERROR_INVALID_HANDLE}", None, OLD, FAILURE, None, OLD),
                 id="GetStdHandle fails: the line is lost, the exit status stands"),
    pytest.param(Fault(f"WriteFile:1:{ERROR_WRITE_FAULT}", None, OLD, FAILURE, None, OLD),
                 id="the line's WriteFile fails: the exit status stands"),
    pytest.param(Fault("WriteFile:1:short", None, OLD, FAILURE, "source", OLD),
                 id="the line's WriteFile takes part of it: the rest follows"),
]


@pytest.mark.parametrize("fault", SINGLE_FAULTS)
def test_a_failing_call(failing, copia, workdir, fault):
    check_a_failing_call(copia, workdir, fault, lambda fail: failing(workdir, COPIA_FAIL=fail))


# Two handles of one file (a hard link), so no proof may hold. The probe byte
# is locked through the target, then the source, in two proofs, then the
# other way round: the even LockFileEx calls are the second locks. A lock
# that fails for any reason but a file that takes no lock proves nothing,
# as another program can make it fail on one file (ERROR_LOCK_VIOLATION
# above all), and one of ours left in place would refuse the next proof.
SECOND_LOCKS = (2, 4, 6, 8)
SAME_FILE_LOCK_FAULTS = [
    pytest.param(f"LockFileEx:*:{ERROR_ACCESS_DENIED}", id="every LockFileEx fails"),
    *[pytest.param(" ".join(f"LockFileEx:{call}:{error}" for call in SECOND_LOCKS),
                   id=f"every second lock fails {how}")
      for error, how in [(ERROR_LOCK_VIOLATION, "as held elsewhere"),
                         (ERROR_ACCESS_DENIED, "as access denied")]],
    pytest.param(f"UnlockFile:*:{ERROR_ACCESS_DENIED}",
                 id="every unlock fails: the locks left would refuse the next proofs"),
    pytest.param(f"GetFileInformationByHandle:1:{ERROR_ACCESS_DENIED}",
                 id="the identity query fails: the locks still find one file"),
]


@pytest.mark.parametrize("fail", SAME_FILE_LOCK_FAULTS)
def test_a_failing_call_on_one_file_refuses_the_run(failing, copia, workdir, fail):
    (workdir / SOURCE).write_bytes(CONTENT)
    os.link(workdir / SOURCE, workdir / TARGET)

    result = failing(workdir, COPIA_FAIL=fail)

    assert (result.returncode, result.stdout) == (FAILURE, copia.line("target"))
    assert (workdir / SOURCE).read_bytes() == CONTENT


def test_failing_locks_still_copy_over_a_file_with_another_index(failing, copia, workdir):
    # An ordinary nuovo.exe shows another index than the source, which
    # proves the two different before any lock is tried.
    (workdir / SOURCE).write_bytes(CONTENT)
    (workdir / TARGET).write_bytes(OLD)

    result = failing(workdir, COPIA_FAIL=f"LockFileEx:*:{ERROR_ACCESS_DENIED}")

    assert (result.returncode, result.stdout) == (0, b"")
    assert (workdir / TARGET).read_bytes() == CONTENT


def test_no_failing_call_is_a_copy_that_needs_the_stand_ins(failing, copia, workdir):
    (workdir / SOURCE).write_bytes(CONTENT)
    result = failing(workdir)
    assert (result.returncode, result.stdout) == (0, b"")
    assert (workdir / TARGET).read_bytes() == CONTENT


def test_random_failures_never_pass_for_success(failing, copia, workdir):
    def run(seed):
        (workdir / TARGET).write_bytes(OLD)
        return failing(workdir, COPIA_FAIL_RANDOM=f"{seed}:5")

    check_runs_under_random_faults(copia, workdir, CONTENT, RANDOM_RUNS, run)
