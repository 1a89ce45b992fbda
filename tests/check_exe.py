#!/usr/bin/python3
"""check_exe.py VERSION COPIA.EXE

Reads copia.exe's PE headers, imports and resources with pefile: a 32-bit x86
console program that Windows XP and later load, with no link time in its
header, that needs only Windows' own DLLs and from kernel32 only what XP's
exports, and carries VERSION (1.1.0, or
1.1.0+git<date>.<commit> for a commit that is not a release) in its version
resource, and a manifest that Windows XP SP2 and later all accept.
"""

import re
import sys
import xml.etree.ElementTree as ElementTree

import pefile

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SUPPORTED_OS = {  # Vista, 7, 8, 8.1, 10 and 11
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}
VFT_APP = 1

# The kernel32 functions that copia.exe and mingw-w64's start-up code import,
# every one exported by Windows XP's kernel32. A new import joins them only
# once XP is known to have it: Vista's ReOpenFile, for one, it has not.
XP_KERNEL32 = {
    "CloseHandle", "CreateFileW", "DeleteCriticalSection", "EnterCriticalSection", "FreeLibrary",
    "GetCurrentProcessId", "GetFileInformationByHandle", "GetFileType", "GetLastError",
    "GetModuleHandleA", "GetProcAddress", "GetStartupInfoA", "GetStdHandle",
    "InitializeCriticalSection", "LeaveCriticalSection", "LoadLibraryA", "LockFileEx",
    "MultiByteToWideChar", "ReadFile", "SetEndOfFile", "SetUnhandledExceptionFilter", "Sleep",
    "TlsGetValue", "UnlockFile", "VirtualProtect", "VirtualQuery", "WriteFile",
}


def check_headers(pe):
    assert pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]
    assert pe.OPTIONAL_HEADER.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"]
    # No link time: the header is the same whenever the program is built.
    assert pe.FILE_HEADER.TimeDateStamp == 0, hex(pe.FILE_HEADER.TimeDateStamp)
    # Windows XP is 5.1: nothing in the header may ask for more.
    assert pe.OPTIONAL_HEADER.MajorOperatingSystemVersion <= 5
    assert pe.OPTIONAL_HEADER.MajorSubsystemVersion <= 5
    dlls = {entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT}
    assert dlls == {"kernel32.dll", "msvcrt.dll"}, dlls
    kernel32 = {function.name.decode() for entry in pe.DIRECTORY_ENTRY_IMPORT
                if entry.dll.decode().lower() == "kernel32.dll" for function in entry.imports}
    assert kernel32 <= XP_KERNEL32, kernel32 - XP_KERNEL32
    assert not hasattr(pe, "DIRECTORY_ENTRY_DEBUG"), "the program is not stripped"


def four_numbers(version):
    """Windows' numbers of a version: the release's, then 0 for the release
    itself and 1 for a build of any other commit."""
    release, _, build = version.partition("+")
    return release + (".1" if build else ".0")


def check_version(pe, version):
    four_part = four_numbers(version)
    fixed = pe.VS_FIXEDFILEINFO[0]
    number = lambda ms, ls: f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    found = (number(fixed.FileVersionMS, fixed.FileVersionLS),
             number(fixed.ProductVersionMS, fixed.ProductVersionLS), fixed.FileType)
    assert found == (four_part, four_part, VFT_APP), found
    strings = {}
    for info in pe.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            strings |= {k.decode(): v.decode() for k, v in table.entries.items()}
    expected = {"FileVersion": version, "ProductVersion": version, "ProductName": "copia",
                "InternalName": "copia", "OriginalFilename": "copia.exe"}
    assert {k: strings.get(k) for k in expected} == expected, strings
    assert strings.get("FileDescription") and strings.get("LegalCopyright", "").startswith("Copyright")


def manifest_of(pe):
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id == pefile.RESOURCE_TYPE["RT_MANIFEST"]:
            data = kind.directory.entries[0].directory.entries[0].data.struct
            return pe.get_data(data.OffsetToData, data.Size).decode("utf-8")
    raise AssertionError("copia.exe has no manifest")


def check_manifest(text, version):
    root = ElementTree.fromstring(text)
    assert root.tag == f"{{{ASM_V1}}}assembly", root.tag
    assert root.find(f"{{{ASM_V1}}}assemblyIdentity").get("version") == four_numbers(version)
    # trustInfo declares its namespace once, on itself: XP SP3 needs it
    # there, and XP SP2 has crashed on a namespace declared twice.
    assert len(re.findall(r"<trustInfo\s+xmlns=\"" + re.escape(ASM_V3) + "\"", text)) == 1, text
    assert text.count(ASM_V3) == 1, text
    level = root.find(f"{{{ASM_V3}}}trustInfo/{{{ASM_V3}}}security/{{{ASM_V3}}}requestedPrivileges"
                      f"/{{{ASM_V3}}}requestedExecutionLevel")
    assert (level.get("level"), level.get("uiAccess")) == ("asInvoker", "false"), level.attrib
    ids = {os.get("Id") for os in root.iter(f"{{{COMPATIBILITY}}}supportedOS")}
    assert ids == SUPPORTED_OS, ids


def main(version, exe):
    pe = pefile.PE(exe)
    check_headers(pe)
    check_version(pe, version)
    check_manifest(manifest_of(pe), version)


if __name__ == "__main__":
    main(*sys.argv[1:])
