"""nuovo.exe that is esempio.exe under another name, symbolic links, and a
name that moves to another file while copia runs."""

import contextlib
import ctypes
import fcntl
import os
import pathlib
import select
import shutil
import struct
import subprocess
import tempfile
import threading
import time
from typing import Callable, NamedTuple

import pytest

import wine
from support import FAILURE, HELPER_TIMEOUT, KIB, RUN_TIMEOUT, SOURCE, TARGET, sized

# Every set-up of this file takes (copia, workdir, away). away is another
# directory, and for the Windows build another drive letter.


def _hard_link(copia, workdir, away):
    os.link(workdir / SOURCE, workdir / TARGET)


def _symbolic_link(copia, workdir, away):
    os.symlink(SOURCE, workdir / TARGET)


def _symbolic_link_through_another_path(copia, workdir, away):
    os.symlink(f"../{workdir.name}/./{SOURCE}", workdir / TARGET)


def _symbolic_link_to_a_hard_link_away(copia, workdir, away):
    os.link(workdir / SOURCE, away / "link")
    os.symlink(away / "link", workdir / TARGET)


def _hard_link_of_a_source_reached_away(copia, workdir, away):
    # esempio.exe is left a symbolic link to the source, now away.
    (workdir / SOURCE).rename(away / "source")
    os.symlink(away / "source", workdir / SOURCE)
    os.link(away / "source", workdir / TARGET)


class SameFile(NamedTuple):
    name: str  # {away} says where away is
    prepare: Callable


SAME_FILE = [
    SameFile("hard link", _hard_link),
    SameFile("symbolic link", _symbolic_link),
    SameFile("symbolic link through another path", _symbolic_link_through_another_path),
    SameFile("symbolic link to a hard link {away}", _symbolic_link_to_a_hard_link_away),
    SameFile("hard link of a source reached {away}", _hard_link_of_a_source_reached_away),
]


def pytest_generate_tests(metafunc):
    if "same_file" in metafunc.fixturenames:
        windows = metafunc.config.getoption("--windows")
        away = "on another drive letter" if windows else "in another directory"
        metafunc.parametrize("same_file", [
            pytest.param(case, id=case.name.format(away=away)) for case in SAME_FILE])


@pytest.fixture
def beside_away(copia, workdir, away):
    """A directory on away's file system, so that a hard link can join the
    two whatever file system TMPDIR is on: workdir itself for the POSIX
    builds; for the Windows build one beside the prefix's drive_c, which Wine
    reaches through Z:, not C:."""
    if not copia.windows:
        yield workdir
        return
    path = pathlib.Path(tempfile.mkdtemp(dir=copia.wine.prefix, prefix="beside-"))
    path.chmod(0o755)
    yield path
    shutil.rmtree(path, ignore_errors=True)


def test_target_that_is_the_source_itself(copia, beside_away, away, same_file):
    content = sized(2000)
    (beside_away / SOURCE).write_bytes(content)
    same_file.prepare(copia, beside_away, away)

    result = copia.run(beside_away)

    assert (result.returncode, result.stdout) == (FAILURE, copia.line("target"))
    assert (beside_away / SOURCE).read_bytes() == content


class LinkedTarget(NamedTuple):
    before: bytes | None  # what the link points to beforehand; None: nothing
    status: int
    line: str | None
    after: bytes | None


LINKED_TARGETS = [
    pytest.param(LinkedTarget(None, FAILURE, "target", None),
                 id="a link to nothing is refused and creates nothing"),
    pytest.param(LinkedTarget(b"old contents", 0, None, b"source"),
                 id="a link to an existing file is followed"),
]


@pytest.mark.parametrize("case", LINKED_TARGETS)
def test_target_that_is_a_symbolic_link(copia, workdir, away, case):
    (workdir / SOURCE).write_bytes(b"source")
    pointed = away / "pointed"
    if case.before is not None:
        pointed.write_bytes(case.before)
    os.symlink(pointed, workdir / TARGET)

    result = copia.run(workdir)

    assert (result.returncode, result.stdout) == (case.status, copia.line(case.line))
    assert os.readlink(workdir / TARGET) == str(pointed)
    assert (pointed.read_bytes() if pointed.exists() else None) == case.after


IN_OPEN = 0x20
EVENT = struct.Struct("iIII")  # struct inotify_event, less its name


class RenameOnOpen:
    """Renames `replacement` over `renamed` the moment anything opens
    `watched`, all in one directory: an editor's atomic save, timed to
    strike between copia's opening of nuovo.exe and what follows it."""

    def __init__(self, directory, watched, replacement, renamed):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_CLOEXEC)
        assert self.fd >= 0, os.strerror(ctypes.get_errno())
        assert libc.inotify_add_watch(self.fd, bytes(directory), IN_OPEN) >= 0
        self.directory, self.watched = directory, watched.encode()
        self.replacement, self.renamed = replacement, renamed
        self.fired = self.stopped = False
        self.thread = threading.Thread(target=self._watch)
        self.thread.start()

    def _watch(self):
        while not (self.fired or self.stopped):
            ready, _, _ = select.select([self.fd], [], [], HELPER_TIMEOUT)
            if not ready:
                return
            events = os.read(self.fd, 4096)
            while events and not self.fired:
                _, mask, _, length = EVENT.unpack_from(events)
                name = events[EVENT.size:EVENT.size + length].rstrip(b"\0")
                events = events[EVENT.size + length:]
                if mask & IN_OPEN and name == self.watched:
                    os.rename(self.directory / self.replacement, self.directory / self.renamed)
                    self.fired = True

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        # An event of the directory itself ends the wait of a watch that
        # never fired.
        self.stopped = True
        os.close(os.open(self.directory, os.O_RDONLY))
        self.thread.join(timeout=HELPER_TIMEOUT)
        os.close(self.fd)


RENAME_RUNS = 20


def test_a_source_renamed_over_while_the_target_opens(copia, workdir):
    # nuovo.exe is the source under another name, and stays so: only its
    # name esempio.exe moves on to a new file.
    old, new = sized(3000), b"saved anew"
    fired = 0
    for _ in range(RENAME_RUNS):
        for name in (SOURCE, TARGET, "saved"):
            (workdir / name).unlink(missing_ok=True)
        (workdir / SOURCE).write_bytes(old)
        os.link(workdir / SOURCE, workdir / TARGET)
        (workdir / "saved").write_bytes(new)

        with RenameOnOpen(workdir, TARGET, "saved", SOURCE) as rename:
            result = copia.run(workdir)
        fired += rename.fired

        assert (result.returncode, result.stdout) == (FAILURE, copia.line("target"))
        assert (workdir / TARGET).read_bytes() == old
    assert fired == RENAME_RUNS


@pytest.fixture
def two_tmpfs(workdir):
    """Two fresh tmpfs, workdir/first and workdir/second, unmounted at the end."""
    mounts = [workdir / "first", workdir / "second"]
    try:
        for mount in mounts:
            mount.mkdir()
            subprocess.run(["mount", "-t", "tmpfs", "tmpfs", str(mount)], check=True,
                           timeout=HELPER_TIMEOUT)
        yield mounts
    finally:
        for mount in reversed(mounts):
            subprocess.run(["umount", str(mount)], stderr=subprocess.DEVNULL, timeout=HELPER_TIMEOUT)


def _file_with_inode(directory, inode):
    """A new file in directory with the given inode number. tmpfs numbers its
    inodes one after the other and never reuses one, so files are made and
    removed until the number comes up."""
    while True:
        path = directory / "decoy"
        path.touch()
        number = path.stat().st_ino
        if number == inode:
            return path
        path.unlink()
        assert number < inode, f"{directory} has passed inode {inode}"


class Decoy(NamedTuple):
    source: str  # the source's name: esempio.exe, or one that Wine takes for it
    trigger: str  # the name whose opening brings the decoy in as esempio.exe
    links: int  # the decoy's links: as many as the source has when copia looks again


DECOYS = [
    pytest.param(Decoy(SOURCE, TARGET, 1), id="renamed over esempio.exe as nuovo.exe opens"),
    pytest.param(Decoy(SOURCE, SOURCE, 1), id="renamed over esempio.exe as esempio.exe opens"),
    # POSIX names are exact: there ESEMPIO.EXE is simply not esempio.exe.
    pytest.param(Decoy(SOURCE.upper(), TARGET, 2), marks=pytest.mark.windows,
                 id="esempio.exe appears beside ESEMPIO.EXE as nuovo.exe opens"),
]


@pytest.mark.needs("mount")
@pytest.mark.parametrize("case", DECOYS)
def test_a_decoy_with_the_sources_inode_number_on_another_tmpfs(copia, two_tmpfs, case):
    # nuovo.exe is the source under another name. As copia runs, the name
    # esempio.exe comes to lead to a decoy on the other tmpfs, which has the
    # source's inode number, size, links and last-write time: only its
    # creation time differs. Under Wine the index is the inode number and
    # every tmpfs has volume serial 0, so looking at esempio.exe once more
    # finds a file that seems to be the source.
    first, second = two_tmpfs
    old = sized(3000)
    fired = 0
    for _ in range(RENAME_RUNS):
        for path in [*first.iterdir(), *second.iterdir()]:
            path.unlink()
        (first / case.source).write_bytes(old)
        os.link(first / case.source, first / TARGET)
        source = (first / case.source).stat()
        decoy = _file_with_inode(second, source.st_ino)
        decoy.write_bytes(bytes(reversed(old)))
        for number in range(1, case.links):
            os.link(decoy, second / f"link-{number}")
        os.utime(decoy, ns=(source.st_atime_ns, source.st_mtime_ns))
        os.symlink(decoy, first / "evil")

        with RenameOnOpen(first, case.trigger, "evil", SOURCE) as rename:
            result = copia.run(first)
        fired += rename.fired

        assert (result.returncode, result.stdout) == (FAILURE, copia.line("target"))
        assert (first / TARGET).read_bytes() == old
        assert decoy.read_bytes() == bytes(reversed(old))
    assert fired == RENAME_RUNS


TWIN_SOURCE, TWIN_OLD = sized(3000), b"twin"


@pytest.fixture
def twins(two_tmpfs):
    """esempio.exe on the first tmpfs, and nuovo.exe a link to a file on the
    second that has the same inode number: two files, which Wine shows with
    one index and one volume serial. Gives the first tmpfs and that file."""
    first, second = two_tmpfs
    (first / SOURCE).write_bytes(TWIN_SOURCE)
    twin = _file_with_inode(second, (first / SOURCE).stat().st_ino)
    twin.write_bytes(TWIN_OLD)
    os.symlink(twin, first / TARGET)
    return first, twin


@contextlib.contextmanager
def _posix_lock(pytestconfig, copia, path, kind):
    """A whole-file lock of this process, through fcntl.lockf."""
    fd = os.open(path, os.O_RDWR)
    try:
        fcntl.lockf(fd, kind, 0, 0, 0)
        yield
    finally:
        os.close(fd)


@contextlib.contextmanager
def _windows_lock(pytestconfig, copia, path, kind):
    """A whole-file LockFileEx of another Windows program, tests/hold.cc."""
    hold = pytestconfig.getoption("--hold")
    assert hold, "--hold is needed for the Windows cases"
    process = subprocess.Popen(["wine", str(hold.resolve()), path.name, "rw", "rw", kind],
                               cwd=path.parent, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               env=copia.wine.env)
    ready, _, _ = select.select([process.stdout], [], [], wine.TIMEOUT)
    assert ready, f"{hold.name} did not start within {wine.TIMEOUT} s"
    assert process.stdout.readline() == b"held\n"
    yield
    process.stdin.close()
    assert process.wait(timeout=HELPER_TIMEOUT) == 0


LOCKS = [
    pytest.param(_posix_lock, fcntl.LOCK_EX, id="lockf LOCK_EX"),
    pytest.param(_posix_lock, fcntl.LOCK_SH, id="lockf LOCK_SH"),
    pytest.param(_windows_lock, "exclusive", id="LockFileEx exclusive"),
    pytest.param(_windows_lock, "shared", id="LockFileEx shared"),
]
EXCLUSIVE = (fcntl.LOCK_EX, "exclusive")


@pytest.mark.windows
@pytest.mark.needs("mount")
@pytest.mark.parametrize("locked", [TARGET, SOURCE], ids=["on the target", "on the source"])
@pytest.mark.parametrize("holder, kind", LOCKS)
def test_another_programs_lock_on_one_of_two_files_with_one_index(pytestconfig, copia, twins,
                                                                  holder, kind, locked):
    # The lock covers copia's probe byte, as every whole-file lock does. A
    # shared one leaves copia's exclusive lock on the other file, and so a
    # proof; an exclusive one refuses every lock that would prove, and the
    # two files are then refused as if they were one.
    first, twin = twins
    with holder(pytestconfig, copia, twin if locked == TARGET else first / SOURCE, kind):
        result = copia.run(first)

    if kind in EXCLUSIVE:
        assert (result.returncode, result.stdout) == (FAILURE, copia.line("target"))
        assert twin.read_bytes() == TWIN_OLD
    else:
        assert (result.returncode, result.stdout) == (0, b"")
        assert twin.read_bytes() == TWIN_SOURCE


@pytest.mark.windows
@pytest.mark.needs("mount")
@pytest.mark.parametrize("holder, kind", LOCKS)
def test_another_programs_lock_on_the_source_under_another_name(pytestconfig, copia, two_tmpfs,
                                                                holder, kind):
    # The same file, locked by another program, must never pass for two.
    first, _ = two_tmpfs
    (first / SOURCE).write_bytes(TWIN_SOURCE)
    os.link(first / SOURCE, first / TARGET)
    with holder(pytestconfig, copia, first / SOURCE, kind):
        result = copia.run(first)

    assert (result.returncode, result.stdout) == (FAILURE, copia.line("target"))
    assert (first / SOURCE).read_bytes() == TWIN_SOURCE


# Every probe byte that copia may lock: offset high word 0x7FFFFFFE, any
# process id as the low word.
PROBE_START, PROBE_LENGTH = 0x7FFFFFFE << 32, 1 << 32
FLOCK = struct.Struct("hhqqi")  # struct flock: type, whence, start, length, pid
GRAB_SECONDS = 0.0001
# Before the proofs held only by locks that were taken, the source was
# emptied within the first 15 runs.
ATTACK_RUNS = 40


@contextlib.contextmanager
def _locks_dropped_and_grabbed(pytestconfig, copia, path):
    """Another Windows program makes the wineserver close descriptors of
    path over and over, which drops the Unix locks it holds there for copia,
    while this process takes and releases a Unix write lock over every probe
    byte as fast as it can: copia's shared lock stays in Wine's list, and its
    next lock through the other handle is refused by the Unix one."""
    drop_locks = pytestconfig.getoption("--drop-locks")
    assert drop_locks, "--drop-locks is needed for the Windows cases"
    dropping = subprocess.Popen(["wine", str(drop_locks.resolve()), path.name], cwd=path.parent,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=copia.wine.env)
    ready, _, _ = select.select([dropping.stdout], [], [], wine.TIMEOUT)
    assert ready, f"{drop_locks.name} did not start within {wine.TIMEOUT} s"
    assert dropping.stdout.readline() == b"dropping\n"
    stop = threading.Event()
    grabbed = [0]

    def grab():
        # Waits for a shared lock over the probe bytes, copia's, takes the
        # range the moment the wineserver's Unix lock has gone, and holds
        # it for about as long as copia takes to try its next lock.
        fd = os.open(path, os.O_RDWR)
        query = FLOCK.pack(fcntl.F_WRLCK, os.SEEK_SET, PROBE_START, PROBE_LENGTH, 0)
        try:
            while not stop.is_set():
                if FLOCK.unpack(fcntl.fcntl(fd, fcntl.F_GETLK, query))[0] != fcntl.F_RDLCK:
                    continue
                while not stop.is_set():
                    try:
                        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, PROBE_LENGTH, PROBE_START)
                        break
                    except OSError:
                        pass
                grabbed[0] += 1
                held_until = time.perf_counter() + GRAB_SECONDS
                while time.perf_counter() < held_until:
                    pass
                fcntl.lockf(fd, fcntl.LOCK_UN, PROBE_LENGTH, PROBE_START)
        finally:
            os.close(fd)

    grabber = threading.Thread(target=grab)
    grabber.start()
    try:
        yield grabbed
    finally:
        stop.set()
        grabber.join(timeout=HELPER_TIMEOUT)
        dropping.stdin.close()
        assert dropping.wait(timeout=HELPER_TIMEOUT) == 0


@pytest.mark.windows
def test_locks_taken_from_under_copia_never_prove_one_file_two(pytestconfig, copia, workdir):
    # The lock that another program refuses proves nothing: here it can
    # refuse one on the very file that copia has just locked.
    (workdir / SOURCE).write_bytes(TWIN_SOURCE)
    os.link(workdir / SOURCE, workdir / TARGET)
    with _locks_dropped_and_grabbed(pytestconfig, copia, workdir / SOURCE) as grabbed:
        for run in range(ATTACK_RUNS):
            result = copia.run(workdir)

            assert (result.returncode, result.stdout) == (FAILURE, copia.line("target")), run
            assert (workdir / SOURCE).read_bytes() == TWIN_SOURCE, run
    assert grabbed[0] > 0


# Runs at once meet on a probe byte shared by all only in a few hundred.
CONCURRENT_RUNS, CONCURRENT_ROUNDS = 16, 30


@pytest.mark.windows
@pytest.mark.needs("mount")
def test_runs_at_once_on_two_files_with_one_index(copia, twins):
    first, twin = twins
    for round_ in range(CONCURRENT_ROUNDS):
        twin.write_bytes(TWIN_OLD)
        runs = [subprocess.Popen(copia.command, cwd=first, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 env=copia.wine_env())
                for _ in range(CONCURRENT_RUNS)]
        outcomes = [(run.communicate(timeout=RUN_TIMEOUT)[0], run.returncode) for run in runs]

        assert outcomes == [(b"", 0)] * CONCURRENT_RUNS, round_
        assert twin.read_bytes() == TWIN_SOURCE, round_


@pytest.fixture
def loop_device(workdir):
    """A read-only loop device over a file of workdir, detached at the end:
    every device over that file, so that none is left however the set-up
    ended. Gives the device and its bytes."""
    backing = workdir / "backing"
    backing.write_bytes(sized(64 * KIB))
    try:
        found = subprocess.run(["losetup", "--find", "--show", "--read-only", str(backing)],
                               check=True, stdout=subprocess.PIPE, text=True,
                               timeout=HELPER_TIMEOUT)
        yield found.stdout.strip(), backing.read_bytes()
    finally:
        attached = subprocess.run(["losetup", "--noheadings", "--output", "NAME", "--associated",
                                   str(backing)], stdout=subprocess.PIPE, text=True,
                                  timeout=HELPER_TIMEOUT)
        for device in attached.stdout.split():
            subprocess.run(["losetup", "--detach", device], timeout=HELPER_TIMEOUT)


@pytest.mark.needs("loop-device")
def test_a_block_device_as_the_source_over_an_existing_target(copia, workdir, loop_device):
    # Under Wine a block device is a disk file that shows no index and takes
    # no lock, and it is still no other name of nuovo.exe.
    device, content = loop_device
    os.symlink(device, workdir / SOURCE)
    (workdir / TARGET).write_bytes(b"old target")

    result = copia.run(workdir)

    assert (result.returncode, result.stdout) == (0, b"")
    assert (workdir / TARGET).read_bytes() == content
