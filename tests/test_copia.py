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


def test_missing_source_creates_nothing(copia, workdir):
    result = copia.run(workdir)
    assert (result.returncode, result.stdout) == (FAILURE, copia.line("source"))
    assert list(workdir.iterdir()) == []


def test_missing_source_leaves_the_target_alone(copia, workdir):
    (workdir / TARGET).write_bytes(b"precious")
    result = copia.run(workdir)
    assert (result.returncode, result.stdout) == (FAILURE, copia.line("source"))
    assert (workdir / TARGET).read_bytes() == b"precious"
    assert not (workdir / SOURCE).exists()


def test_source_that_is_a_directory(copia, workdir):
    (workdir / SOURCE).mkdir()
    (workdir / TARGET).write_bytes(b"precious")
    result = copia.run(workdir)
    assert (result.returncode, result.stdout) == (FAILURE, copia.line("source"))
    assert (workdir / TARGET).read_bytes() == b"precious"


def test_target_that_is_a_directory(copia, workdir):
    (workdir / SOURCE).write_bytes(b"source")
    (workdir / TARGET).mkdir()
    result = copia.run(workdir)
    assert (result.returncode, result.stdout) == (FAILURE, copia.line("target"))
    assert (workdir / SOURCE).read_bytes() == b"source"
    assert list((workdir / TARGET).iterdir()) == []


def _snapshot(directory):
    """Each file's mode and contents; of a file this user may not read, its
    mode and size, which is what the user can observe of it."""
    def observed(path):
        status = path.stat()
        if os.access(path, os.R_OK):
            return status.st_mode, path.read_bytes()
        return status.st_mode, status.st_size
    return {path.name: observed(path) for path in directory.iterdir()}


def _unreadable_source(copia, workdir):
    (workdir / SOURCE).write_bytes(b"secret")
    (workdir / SOURCE).chmod(0o000)
    (workdir / TARGET).write_bytes(b"precious")


def _read_only_target(copia, workdir):
    (workdir / SOURCE).write_bytes(b"source")
    (workdir / TARGET).write_bytes(b"precious")
    (workdir / TARGET).chmod(0o444)


def _read_only_attribute(copia, workdir):
    (workdir / SOURCE).write_bytes(b"source")
    (workdir / TARGET).write_bytes(b"precious")
    copia.wine.run(["wine", "cmd", "/c", "attrib", "+r", TARGET], cwd=workdir, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    assert (workdir / TARGET).stat().st_mode & 0o222 == 0


def _directory_not_writable(copia, workdir):
    (workdir / SOURCE).write_bytes(b"source")
    workdir.chmod(0o555)


PERMISSION_CASES = {
    "source not readable": (_unreadable_source, "source"),
    "target read-only": (_read_only_target, "target"),
    "target with the read-only attribute": (_read_only_attribute, "target"),
    "target cannot be created": (_directory_not_writable, "target"),
}


@pytest.mark.parametrize(
    "case",
    [pytest.param(c, marks=pytest.mark.windows) if "attribute" in c else c for c in PERMISSION_CASES],
)
def test_files_the_user_may_not_use(copia, workdir, case):
    prepare, message = PERMISSION_CASES[case]
    prepare(copia, workdir)
    if os.geteuid() == 0:
        # The user owns every file, so only the permission bits keep it out.
        for path in [workdir, *workdir.iterdir()]:
            os.chown(path, NOBODY, NOBODY)
    files = _snapshot(workdir)
    try:
        result = copia.run(workdir, user=NOBODY, command=copia.unprivileged_command())
        after = _snapshot(workdir)
    finally:
        workdir.chmod(0o755)

    assert (result.returncode, result.stdout) == (FAILURE, copia.line(message))
    assert after == files


def _move_source_elsewhere(d, e):
    """Leaves esempio.exe a symbolic link to the source, now in e."""
    (d / SOURCE).rename(e / "source")
    os.symlink(e / "source", d / SOURCE)


SAME_FILE = {
    "hard link": lambda d, e: os.link(d / SOURCE, d / TARGET),
    "symbolic link": lambda d, e: os.symlink(SOURCE, d / TARGET),
    "symbolic link through another path": lambda d, e: os.symlink(f"../{d.name}/./{SOURCE}", d / TARGET),
    "symbolic link to a hard link elsewhere": lambda d, e: (
        os.link(d / SOURCE, e / "link"),
        os.symlink(e / "link", d / TARGET),
    ),
    "hard link of a source reached from elsewhere": lambda d, e: (
        _move_source_elsewhere(d, e),
        os.link(e / "source", d / TARGET),
    ),
}


@pytest.mark.parametrize("link", SAME_FILE, ids=list(SAME_FILE))
def test_target_that_is_the_source_itself(copia, workdir, elsewhere, link):
    content = sized(2000)
    (workdir / SOURCE).write_bytes(content)
    SAME_FILE[link](workdir, elsewhere)

    result = copia.run(workdir)

    assert (result.returncode, result.stdout) == (FAILURE, copia.line("target"))
    assert (workdir / SOURCE).read_bytes() == content


@pytest.mark.parametrize("leads_to", ["nothing", "an existing file"])
def test_target_that_is_a_symbolic_link(copia, workdir, elsewhere, leads_to):
    # A link planted under the target's name must not make copia create a
    # file wherever it points; a link to an existing file is followed.
    (workdir / SOURCE).write_bytes(b"source")
    pointed = elsewhere / "pointed"
    if leads_to == "an existing file":
        pointed.write_bytes(b"old contents")
    os.symlink(pointed, workdir / TARGET)

    result = copia.run(workdir)

    assert os.readlink(workdir / TARGET) == str(pointed)
    if leads_to == "nothing":
        assert (result.returncode, result.stdout) == (FAILURE, copia.line("target"))
        assert list(elsewhere.iterdir()) == []
    else:
        assert (result.returncode, result.stdout) == (0, b"")
        assert pointed.read_bytes() == b"source"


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


def _source_that_fails_to_read(workdir):
    # Reading the process's own memory at address 0 fails at once.
    os.symlink("/proc/self/mem", workdir / SOURCE)


def _target_that_fails_to_write(workdir):
    # A full device takes the open and refuses every write.
    (workdir / SOURCE).write_bytes(sized(3000))
    os.symlink("/dev/full", workdir / TARGET)


@pytest.mark.posix
@pytest.mark.parametrize(
    "prepare, message",
    [(_source_that_fails_to_read, "read"), (_target_that_fails_to_write, "write")],
    ids=["read error", "write error"],
)
def test_errors_during_the_copy_are_reported(copia, workdir, prepare, message):
    prepare(workdir)
    result = copia.run(workdir)
    assert (result.returncode, result.stdout) == (FAILURE, copia.line(message))


@pytest.mark.posix
@pytest.mark.parametrize("reader", ["a FIFO", "standard output"])
def test_target_pipe_whose_reader_leaves(copia, workdir, reader):
    # The reader takes a little and goes: the writes that follow must fail as
    # write errors, not end copia by a signal.
    (workdir / SOURCE).write_bytes(sized(5_000_000))
    if reader == "a FIFO":
        os.mkfifo(workdir / TARGET)
        head = subprocess.Popen(["head", "-c", "4096", TARGET], cwd=workdir, stdout=subprocess.DEVNULL)
        result = copia.run(workdir)
        assert (result.returncode, result.stdout) == (FAILURE, copia.line("write"))
    else:
        os.symlink("/dev/stdout", workdir / TARGET)
        read_end, write_end = os.pipe()
        head = subprocess.Popen(["head", "-c", "100"], stdin=read_end, stdout=subprocess.DEVNULL)
        os.close(read_end)
        try:
            result = copia.run(workdir, stdout=write_end)
        finally:
            os.close(write_end)
        assert result.returncode == FAILURE
    assert head.wait(timeout=60) == 0
    assert result.stderr == b""


@pytest.mark.posix
@pytest.mark.parametrize("size, limit", [(1024 * 1024, 8192), (8000, 8192)], ids=["above", "below"])
def test_file_size_limit(copia, workdir, size, limit):
    content = sized(size)
    (workdir / SOURCE).write_bytes(content)
    set_limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    result = copia.run(workdir, preexec_fn=set_limit)

    if size > limit:
        assert (result.returncode, result.stdout) == (FAILURE, copia.line("write"))
        assert (workdir / TARGET).read_bytes() == content[:limit]
    else:
        assert (result.returncode, result.stdout) == (0, b"")
        assert (workdir / TARGET).read_bytes() == content


def _unusable_stdout(kind):
    """A descriptor for standard output of the given kind; None for closed."""
    if kind == "full device":
        return os.open("/dev/full", os.O_WRONLY)
    if kind == "reader gone":
        read_end, write_end = os.pipe()
        os.close(read_end)
        return write_end
    return None


@pytest.mark.parametrize("kind", ["closed", "full device", "reader gone"])
@pytest.mark.parametrize("source", ["present", "missing", "target is a directory"])
def test_unusable_standard_output_changes_no_outcome(copia, workdir, kind, source):
    content = sized(1500)
    if source != "missing":
        (workdir / SOURCE).write_bytes(content)
    if source == "target is a directory":
        (workdir / TARGET).mkdir()
    fd = _unusable_stdout(kind)
    try:
        if fd is None:
            result = copia.run(workdir, stdout=None, preexec_fn=lambda: os.close(1))
        else:
            result = copia.run(workdir, stdout=fd)
    finally:
        if fd is not None:
            os.close(fd)

    assert result.returncode == (0 if source == "present" else FAILURE)
    assert result.stderr == b""
    if source == "present":
        assert (workdir / TARGET).read_bytes() == content
    if source != "missing":
        # With descriptor 1 closed the source may have been given it: the
        # message must not have gone into the source.
        assert (workdir / SOURCE).read_bytes() == content
