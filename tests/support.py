"""What every test file shares: the program's names and messages, the exit
status of a failure, the sizes and time limits of the cases, and their
sample contents."""

import random
import resource

SOURCE = "esempio.exe"
TARGET = "nuovo.exe"
MESSAGES = {
    "source": "File in lettura non aperto",
    "target": "File in scrittura non aperto",
    "read": "Errore di lettura",
    "write": "Errore di scrittura",
}
FAILURE = 255  # -1 as POSIX and Wine show an exit status

# The uid and gid that the permission cases drop to when the tests run as
# root, for whom every file is readable and writable.
NOBODY = 65534

# Seconds: one run of copia; a run that copies gigabytes; a helper process
# that is to end by itself.
RUN_TIMEOUT = 120
LARGE_RUN_TIMEOUT = 600
HELPER_TIMEOUT = 60

KIB, MIB, GIB = 1024, 1024**2, 1024**3

# The file-size limit (ulimit -f) that the cases of a write past it set.
FILE_SIZE_LIMIT = 8192


def limit_file_size():
    """Sets FILE_SIZE_LIMIT, in the child before copia starts."""
    resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))


def sized(size):
    """`size` bytes of every value, the same for the same size."""
    return random.Random(size).randbytes(size)
