"""copia, run from outside: what lands in nuovo.exe, what is printed, the exit status."""

import os
import random
import resource
import subprocess

import pytest

from conftest import FAILURE, NOBODY, SOURCE, TARGET


def sized(size):
    return random.Random(size).randbytes(size)


CONTENTS = {
    "empty": b"",
    "1 byte": b"x",
    "511 bytes": sized(511),
    "512 bytes": sized(512),
    "513 bytes": sized(513),
    "1024 bytes": sized(1024),
    "3 MiB and 7 bytes": sized(3 * 1024 * 1024 + 7),
    "NUL, LF, CR, SUB, 0xFF": b"\x00a\x0ab\x0dc\x1ad\xff",
    "ends in CR LF": b"line\r\n",
    "ends in LF": b"line\n",
    "ends in CR": b"line\r",
    "ends in SUB": b"line\x1a",
    "ends in NUL": b"line\x00",
    "ends in 0xFF": b"line\xff",
    "every byte value": bytes(range(256)) * 3,
    "CR LF across a block boundary": b"a" * 511 + b"\r\n" + b"b" * 510 + b"\r\n",
}

OLD_TARGETS = {"absent": None, "longer": sized(5000), "shorter": b"old"}


@pytest.mark.parametrize("old", OLD_TARGETS, ids=list(OLD_TARGETS))
@pytest.mark.parametrize("name", CONTENTS, ids=list(CONTENTS))
def test_copies_every_byte_and_nothing_else(copia, workdir, name, old):
    content = CONTENTS[name]
    (workdir / SOURCE).write_bytes(content)
    if OLD_TARGETS[old] is not None:
        (workdir / TARGET).write_bytes(OLD_TARGETS[old])

    result = copia.run(workdir)

    assert (result.returncode, result.stdout) == (0, b"")
    assert (workdir / TARGET).read_bytes() == content
    assert (workdir / SOURCE).read_bytes() == content
    assert sorted(p.name for p in workdir.iterdir()) == [SOURCE, TARGET]


def test_arguments_change_nothing(copia, workdir):
    (workdir / SOURCE).write_bytes(b"source")
    result = copia.run(workdir, args=["other.exe", TARGET, "--help", "/?"])
    assert (result.returncode, result.stdout) == (0, b"")
    assert (workdir / TARGET).read_bytes() == b"source"
    assert not (workdir / "other.exe").exists()


@pytest.mark.posix
def test_runs_without_even_a_program_name(copia, workdir):
    (workdir / SOURCE).write_bytes(b"source")
    start = "import ctypes, os, sys; ctypes.CDLL(None).execv(sys.argv[1].encode(), (ctypes.c_char_p * 1)())"
    result = copia.run(workdir, command=["/usr/bin/python3", "-c", start, copia.command[-1]])
    assert (result.returncode, result.stdout) == (0, b"")
    assert (workdir / TARGET).read_bytes() == b"source"


def _snapshot(directory):
    """What the user can observe of each entry: a file's mode and contents,
    or its mode and size when the user may not read it; a directory's mode
    and listing. Run as root, the tests read everything."""

    def observed(path):
        status = path.stat()
        if path.is_dir():
            return status.st_mode, sorted(p.name for p in path.iterdir())
        if os.access(path, os.R_OK):
            return status.st_mode, path.read_bytes()
        return status.st_mode, status.st_size

    return {path.name: observed(path) for path in directory.iterdir()}


def _precious_target(copia, workdir):
    (workdir / TARGET).write_bytes(b"precious")


def _source_is_a_directory(copia, workdir):
    (workdir / SOURCE).mkdir()
    _precious_target(copia, workdir)


def _unreadable_source(copia, workdir):
    (workdir / SOURCE).write_bytes(b"secret")
    (workdir / SOURCE).chmod(0o000)
    _precious_target(copia, workdir)


def _target_is_a_directory(copia, workdir):
    (workdir / SOURCE).write_bytes(b"source")
    (workdir / TARGET).mkdir()


def _read_only_target(copia, workdir):
    (workdir / SOURCE).write_bytes(b"source")
    _precious_target(copia, workdir)
    (workdir / TARGET).chmod(0o444)


def _read_only_attribute(copia, workdir):
    (workdir / SOURCE).write_bytes(b"source")
    _precious_target(copia, workdir)
    copia.wine.run(["wine", "cmd", "/c", "attrib", "+r", TARGET], cwd=workdir, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    assert (workdir / TARGET).stat().st_mode & 0o222 == 0


def _directory_not_writable(copia, workdir):
    (workdir / SOURCE).write_bytes(b"source")
    workdir.chmod(0o555)


# (what the directory holds, the line the run is refused with)
REFUSED = {
    "source missing: nothing is created": (lambda copia, workdir: None, "source"),
    "source missing: the target stays": (_precious_target, "source"),
    "source a directory": (_source_is_a_directory, "source"),
    "source not readable": (_unreadable_source, "source"),
    "target a directory": (_target_is_a_directory, "target"),
    "target read-only": (_read_only_target, "target"),
    "target with the read-only attribute": (_read_only_attribute, "target"),
    "target cannot be created": (_directory_not_writable, "target"),
}


@pytest.mark.parametrize(
    "case",
    [pytest.param(c, marks=pytest.mark.windows) if "attribute" in c else c for c in REFUSED],
)
def test_refused_runs_change_nothing(copia, workdir, case):
    prepare, message = REFUSED[case]
    prepare(copia, workdir)
    if os.geteuid() == 0:
        # The user owns every file, so only the permission bits keep it out.
        for path in [workdir, *workdir.iterdir()]:
            os.chown(path, NOBODY, NOBODY)
    before = _snapshot(workdir)
    try:
        result = copia.run(workdir, user=NOBODY, command=copia.unprivileged_command())
        after = _snapshot(workdir)
    finally:
        workdir.chmod(0o755)

    assert (result.returncode, result.stdout) == (FAILURE, copia.line(message))
    assert after == before


def _move_source_away(d, e):
    """Leaves esempio.exe a symbolic link to the source, now in e."""
    (d / SOURCE).rename(e / "source")
    os.symlink(e / "source", d / SOURCE)


# The target is the source under another name. {away} is the other place:
# another directory, or for the Windows build another drive letter.
SAME_FILE = {
    "hard link": lambda d, e: os.link(d / SOURCE, d / TARGET),
    "symbolic link": lambda d, e: os.symlink(SOURCE, d / TARGET),
    "symbolic link through another path": lambda d, e: os.symlink(f"../{d.name}/./{SOURCE}", d / TARGET),
    "symbolic link to a hard link {away}": lambda d, e: (
        os.link(d / SOURCE, e / "link"),
        os.symlink(e / "link", d / TARGET),
    ),
    "hard link of a source reached {away}": lambda d, e: (
        _move_source_away(d, e),
        os.link(e / "source", d / TARGET),
    ),
}


def pytest_generate_tests(metafunc):
    if "same_file_case" in metafunc.fixturenames:
        windows = metafunc.config.getoption("--windows")
        away = "on another drive letter" if windows else "in another directory"
        metafunc.parametrize("same_file_case", list(SAME_FILE),
                             ids=[case.format(away=away) for case in SAME_FILE])


def test_target_that_is_the_source_itself(copia, workdir, away, same_file_case):
    content = sized(2000)
    (workdir / SOURCE).write_bytes(content)
    SAME_FILE[same_file_case](workdir, away)

    result = copia.run(workdir)

    assert (result.returncode, result.stdout) == (FAILURE, copia.line("target"))
    assert (workdir / SOURCE).read_bytes() == content


# (what the link points to beforehand, exit status, line, what it points to afterwards)
LINKED_TARGETS = {
    "a link to nothing is refused and creates nothing": (None, FAILURE, "target", None),
    "a link to an existing file is followed": (b"old contents", 0, None, b"source"),
}


@pytest.mark.parametrize("case", LINKED_TARGETS)
def test_target_that_is_a_symbolic_link(copia, workdir, away, case):
    before, status, message, after = LINKED_TARGETS[case]
    (workdir / SOURCE).write_bytes(b"source")
    pointed = away / "pointed"
    if before is not None:
        pointed.write_bytes(before)
    os.symlink(pointed, workdir / TARGET)

    result = copia.run(workdir)

    assert (result.returncode, result.stdout) == (status, copia.line(message))
    assert os.readlink(workdir / TARGET) == str(pointed)
    assert (pointed.read_bytes() if pointed.exists() else None) == after


@pytest.mark.posix
@pytest.mark.large
def test_a_source_past_4_gib(copia, workdir):
    # Past every 32-bit size and offset: a 32-bit build without large-file
    # support cannot even open it.
    size = 4 * 1024**3 + 4101
    head, tail = sized(4096), sized(4101)
    with open(workdir / SOURCE, "wb") as source:
        source.write(head)
        source.seek(size - len(tail))
        source.write(tail)

    result = copia.run(workdir, timeout=600)

    assert (result.returncode, result.stdout) == (0, b"")
    copy = workdir / TARGET
    assert copy.stat().st_size == size
    with open(copy, "rb") as target:
        assert target.read(len(head)) == head
        zeros = bytes(16 * 1024**2)
        remaining = size - len(head) - len(tail)
        while remaining:
            chunk = target.read(min(remaining, len(zeros)))
            assert chunk == zeros[: len(chunk)], target.tell()
            remaining -= len(chunk)
        assert target.read() == tail
    os.unlink(copy)



PAYLOAD = sized(100_000)


def _fifo_source_with_a_writer(workdir):
    os.mkfifo(workdir / SOURCE)
    payload = workdir.parent / (workdir.name + ".payload")
    payload.write_bytes(PAYLOAD)
    return subprocess.Popen(["dd", f"if={payload}", f"of={SOURCE}", "status=none"], cwd=workdir)


def _link(source, target):
    """Prepares esempio.exe and nuovo.exe: a path links the name there, bytes
    make a file of them, None leaves the name unused."""

    def prepare(workdir):
        for name, what in ((SOURCE, source), (TARGET, target)):
            if isinstance(what, str):
                os.symlink(what, workdir / name)
            elif what is not None:
                (workdir / name).write_bytes(what)

    return prepare


# Sources and targets that are no file on a disk: a pipe or a device is never
# the source under another name, and has no length to cut. (how to prepare,
# exit status, line, what nuovo.exe holds afterwards; None: it is a device)
DEVICES_AND_PIPES = {
    "source a FIFO with a writer": (_fifo_source_with_a_writer, 0, None, PAYLOAD),
    "source a link to /dev/null": (_link("/dev/null", None), 0, None, b""),
    "target a link to /dev/null": (_link(PAYLOAD, "/dev/null"), 0, None, None),
    "target a link to /dev/full": (_link(PAYLOAD, "/dev/full"), FAILURE, "write", None),
    "from /dev/zero to /dev/full": (_link("/dev/zero", "/dev/full"), FAILURE, "write", None),
}


@pytest.mark.parametrize("case", DEVICES_AND_PIPES)
def test_devices_and_pipes(copia, workdir, case):
    prepare, status, message, target = DEVICES_AND_PIPES[case]
    writer = prepare(workdir)

    result = copia.run(workdir)

    if writer is not None:
        writer.wait(timeout=60)
    assert (result.returncode, result.stdout) == (status, copia.line(message))
    if target is not None:
        assert (workdir / TARGET).read_bytes() == target
    assert sorted(p.name for p in workdir.iterdir()) == [SOURCE, TARGET]


@pytest.mark.posix
def test_a_read_error_during_the_copy(copia, workdir):
    # Reading the process's own memory at address 0 fails at once.
    os.symlink("/proc/self/mem", workdir / SOURCE)
    result = copia.run(workdir)
    assert (result.returncode, result.stdout) == (FAILURE, copia.line("read"))
    assert (workdir / TARGET).read_bytes() == b""


def _fifo_reader(copia, workdir):
    """nuovo.exe a FIFO whose reader takes 4096 bytes and goes; the line
    comes on standard output."""
    os.mkfifo(workdir / TARGET)
    reader = subprocess.Popen(["head", "-c", "4096", TARGET], cwd=workdir, stdout=subprocess.DEVNULL)
    return copia.run(workdir), reader, copia.line("write")


def _standard_output_reader(copia, workdir):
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


@pytest.mark.posix
@pytest.mark.parametrize("start", [_fifo_reader, _standard_output_reader], ids=["a FIFO", "standard output"])
def test_target_pipe_whose_reader_leaves(copia, workdir, start):
    # The writes after the reader left must fail as write errors, not end
    # copia by a signal.
    (workdir / SOURCE).write_bytes(sized(5_000_000))
    result, reader, stdout = start(copia, workdir)
    assert result.returncode == FAILURE
    assert result.stdout == stdout
    assert result.stderr == b""
    assert reader.wait(timeout=60) == 0


LIMIT = 8192


def _limit_file_size():
    resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, LIMIT))


# (source size, exit status, line, bytes kept)
FILE_SIZE_LIMITS = {
    "source above the limit": (1024 * 1024, FAILURE, "write", LIMIT),
    "source below the limit": (8000, 0, None, 8000),
}


@pytest.mark.posix
@pytest.mark.parametrize("case", FILE_SIZE_LIMITS)
def test_file_size_limit(copia, workdir, case):
    size, status, message, kept = FILE_SIZE_LIMITS[case]
    content = sized(size)
    (workdir / SOURCE).write_bytes(content)

    result = copia.run(workdir, preexec_fn=_limit_file_size)

    assert (result.returncode, result.stdout) == (status, copia.line(message))
    assert (workdir / TARGET).read_bytes() == content[:kept]


def _closed_stdout():
    os.close(1)


def _closed_stdin_and_stdout():
    # The source then opens as descriptor 0 and the target as 1, where a
    # message written before the files are closed would land.
    os.close(0)
    os.close(1)


def _closed_stdin_and_stdout_and_a_size_limit():
    _limit_file_size()
    _closed_stdin_and_stdout()


def _full_stdout():
    return os.open("/dev/full", os.O_WRONLY)


def _stdout_nobody_reads():
    read_end, write_end = os.pipe()
    os.close(read_end)
    return write_end


# Standard output that no message can reach: closed (by the child, before
# copia starts), or a descriptor to give it.
UNUSABLE_STDOUT = {
    "closed": dict(preexec=_closed_stdout),
    "full device": dict(open=_full_stdout),
    "pipe nobody reads": dict(open=_stdout_nobody_reads),
}

SOURCE_CONTENT = sized(1500)


def _copyable(workdir):
    (workdir / SOURCE).write_bytes(SOURCE_CONTENT)


def _target_directory(workdir):
    _copyable(workdir)
    (workdir / TARGET).mkdir()


# (how to prepare, exit status, what nuovo.exe holds afterwards: bytes, or
# None when it is not a file)
RUNS_WITHOUT_STDOUT = {
    "a copy": (_copyable, 0, SOURCE_CONTENT),
    "source missing": (lambda workdir: None, FAILURE, None),
    "target a directory": (_target_directory, FAILURE, None),
}


@pytest.mark.parametrize("stdout", UNUSABLE_STDOUT)
@pytest.mark.parametrize("run", RUNS_WITHOUT_STDOUT)
def test_unusable_standard_output_changes_no_outcome(copia, workdir, stdout, run):
    prepare, status, target = RUNS_WITHOUT_STDOUT[run]
    prepare(workdir)
    given = UNUSABLE_STDOUT[stdout]
    fd = given["open"]() if "open" in given else None
    try:
        result = copia.run(workdir, stdout=fd, preexec_fn=given.get("preexec"))
    finally:
        if fd is not None:
            os.close(fd)

    assert result.returncode == status
    assert result.stderr == b""
    if target is not None:
        assert (workdir / TARGET).read_bytes() == target
    # The source may have been given descriptor 1: no message went into it.
    if (workdir / SOURCE).exists():
        assert (workdir / SOURCE).read_bytes() == SOURCE_CONTENT


def _read_error_source(workdir):
    os.symlink("/proc/self/mem", workdir / SOURCE)


def _source_above_the_size_limit(workdir):
    (workdir / SOURCE).write_bytes(sized(1024 * 1024))


# With standard input and output both closed, nuovo.exe is descriptor 1:
# (how to prepare, what runs in the child first, exit status, what nuovo.exe
# holds afterwards, which is never a message).
RUNS_WITH_STDIN_AND_STDOUT_CLOSED = {
    "a copy": (_copyable, _closed_stdin_and_stdout, 0, SOURCE_CONTENT),
    "a read error": (_read_error_source, _closed_stdin_and_stdout, FAILURE, b""),
    "a write error": (_source_above_the_size_limit, _closed_stdin_and_stdout_and_a_size_limit,
                      FAILURE, sized(1024 * 1024)[:LIMIT]),
}


@pytest.mark.posix
@pytest.mark.parametrize("run", RUNS_WITH_STDIN_AND_STDOUT_CLOSED)
def test_standard_input_and_output_closed(copia, workdir, run):
    prepare, before_copia, status, target = RUNS_WITH_STDIN_AND_STDOUT_CLOSED[run]
    prepare(workdir)
    result = copia.run(workdir, stdout=None, preexec_fn=before_copia)
    assert (result.returncode, result.stderr) == (status, b"")
    assert (workdir / TARGET).read_bytes() == target


def _needs_root_to_mount():
    if os.geteuid() != 0:
        if os.environ.get("CI") == "true":
            pytest.fail("mounting two tmpfs needs root, and CI runs as root")
        pytest.skip("mounting two tmpfs needs root")


def _mounted(directory, *how):
    directory.mkdir()
    subprocess.run(["mount", *how, str(directory)], check=True, timeout=60)


def _inode_twin_on_another_mount(first, second):
    """esempio.exe and a file of the same inode number on another tmpfs,
    which nuovo.exe links to: two files."""
    _mounted(first, "-t", "tmpfs", "tmpfs")
    _mounted(second, "-t", "tmpfs", "tmpfs")
    (first / SOURCE).write_bytes(sized(3000))
    (second / "twin").write_bytes(b"the twin")
    assert (first / SOURCE).stat().st_ino == (second / "twin").stat().st_ino
    os.symlink(second / "twin", first / TARGET)
    return second / "twin"


def _source_through_a_bind_mount(first, second):
    """nuovo.exe links to esempio.exe as another mount of its tmpfs shows
    it: one file."""
    _mounted(first, "-t", "tmpfs", "tmpfs")
    (first / SOURCE).write_bytes(sized(3000))
    _mounted(second, "--bind", str(first))
    os.symlink(second / SOURCE, first / TARGET)
    return first / SOURCE


# (how to prepare, exit status, line); afterwards the linked file holds the
# source's bytes either way.
MOUNTS = {
    "distinct files with the same inode number on two mounts are copied": (
        _inode_twin_on_another_mount, 0, None),
    "the source through a bind mount is refused": (_source_through_a_bind_mount, FAILURE, "target"),
}


@pytest.mark.parametrize("case", MOUNTS)
def test_files_on_two_mounts(copia, workdir, case):
    _needs_root_to_mount()
    prepare, status, message = MOUNTS[case]
    first, second = workdir / "first", workdir / "second"
    try:
        linked = prepare(first, second)
        result = copia.run(first)
        assert (result.returncode, result.stdout) == (status, copia.line(message))
        assert linked.read_bytes() == sized(3000)
    finally:
        for mount in (second, first):
            subprocess.run(["umount", str(mount)], stderr=subprocess.DEVNULL, timeout=60)
