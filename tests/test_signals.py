"""A run of these tests stopped by a signal tears its fixtures down and
leaves its TMPDIR empty: a pytest with this conftest, held in a case, gets
Ctrl-C, tests/run's SIGTERM or a closed terminal's SIGHUP, and maybe a
second signal while it tears down."""

import os
import pathlib
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from support import HELPER_TIMEOUT

HERE = pathlib.Path(__file__).resolve().parent

# A case that waits to be stopped, in a fixture whose teardown waits for the
# file "go", so that a second signal lands in the middle of the teardown.
HELD_CASE = textwrap.dedent(f"""\
    import pathlib
    import time

    import pytest

    HERE = pathlib.Path(__file__).parent


    def wait_for(name):
        for _ in range({HELPER_TIMEOUT * 100}):
            if (HERE / name).exists():
                return
            time.sleep(0.01)
        raise TimeoutError(name)


    @pytest.fixture
    def held(scratch):
        (scratch / "in-the-scratch").touch()
        yield
        (HERE / "tearing-down").touch()
        wait_for("go")
        (HERE / "torn-down").touch()


    # Ready only in the case itself: a signal that lands while a fixture
    # is still being set up ends it before its teardown exists.
    def test_held(held):
        (HERE / "ready").touch()
        wait_for("never")
    """)


def _wait_for(path, process):
    for _ in range(HELPER_TIMEOUT * 100):
        if path.exists():
            return
        assert process.poll() is None, process.communicate()
        time.sleep(0.01)
    pytest.fail(f"no {path.name}")


@pytest.mark.parametrize("first, second, status", [
    (signal.SIGINT, None, pytest.ExitCode.INTERRUPTED),
    (signal.SIGTERM, None, 128 + signal.SIGTERM),
    (signal.SIGHUP, None, 128 + signal.SIGHUP),
    (signal.SIGTERM, signal.SIGTERM, 128 + signal.SIGTERM),
    (signal.SIGHUP, signal.SIGINT, 128 + signal.SIGHUP),
    (signal.SIGINT, signal.SIGHUP, pytest.ExitCode.INTERRUPTED),
], ids=lambda value: value.name if isinstance(value, signal.Signals) else None)
def test_a_stopped_run_tears_its_fixtures_down(pytestconfig, workdir, first, second, status):
    (workdir / "test_held.py").write_text(HELD_CASE)
    tmpdir = workdir / "tmp"
    tmpdir.mkdir()
    options = ["--copia", pytestconfig.getoption("--copia")]
    options += [option for option in ("--windows", "--emulated") if pytestconfig.getoption(option)]
    # This conftest as a plugin, none found by the path, and no pytest.ini.
    process = subprocess.Popen(
        [sys.executable, "-m", "pytest", "-c", os.devnull, "--rootdir", str(workdir),
         "--noconftest", "-p", "conftest", "-p", "no:cacheprovider", "-q",
         str(workdir / "test_held.py"), *options],
        env=dict(os.environ, TMPDIR=str(tmpdir), PYTHONPATH=str(HERE),
                 PYTHONDONTWRITEBYTECODE="1"),
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    _wait_for(workdir / "ready", process)
    process.send_signal(first)
    _wait_for(workdir / "tearing-down", process)
    if second is not None:
        process.send_signal(second)
    (workdir / "go").touch()
    output, _ = process.communicate(timeout=HELPER_TIMEOUT)

    assert process.returncode == status, output.decode()
    assert (workdir / "torn-down").exists(), output.decode()
    assert list(tmpdir.iterdir()) == [], output.decode()
