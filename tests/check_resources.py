"""check_resources.py VERSION VERSION_RESOURCE MANIFEST

Reads back what copia.exe carries, as wrestool extracted it: the version
resource must give VERSION as the file's and the product's, and the manifest
must be one that Windows XP SP2 and later all accept.
"""

import re
import struct
import sys
import xml.etree.ElementTree as ElementTree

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


def blocks(data, start, end):
    """The resource's nested blocks: (key, value bytes, is text, children)."""
    while start + 6 <= end:
        length, value_length, is_text = struct.unpack_from("<HHH", data, start)
        if length == 0:
            break
        key_end = data.index(b"\0\0", start + 6)
        while (key_end - start) % 2:
            key_end = data.index(b"\0\0", key_end + 1)
        key = data[start + 6:key_end].decode("utf-16-le")
        value_start = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if is_text else value_length
        children_start = (value_start + value_size + 3) & ~3
        yield key, data[value_start:value_start + value_size], is_text, \
            list(blocks(data, children_start, start + length))
        start = (start + length + 3) & ~3


def version_info(data):
    (root,) = list(blocks(data, 0, len(data)))
    key, fixed, _, children = root
    assert key == "VS_VERSION_INFO", key
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    assert signature == 0xFEEF04BD, hex(signature)
    file_type = struct.unpack_from("<I", fixed, 36)[0]
    strings = {}
    for name, _, _, tables in children:
        if name == "StringFileInfo":
            for _, _, _, entries in tables:
                for entry, value, _, _ in entries:
                    strings[entry] = value.decode("utf-16-le").rstrip("\0")
    numbers = lambda ms, ls: f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    return numbers(file_ms, file_ls), numbers(product_ms, product_ls), file_type, strings


def main(version, resource, manifest):
    four_part = version + ".0"
    file_version, product_version, file_type, strings = version_info(open(resource, "rb").read())
    assert (file_version, product_version, file_type) == (four_part, four_part, VFT_APP), \
        (file_version, product_version, file_type)
    expected = {"FileVersion": four_part, "ProductVersion": four_part, "ProductName": "copia",
                "InternalName": "copia", "OriginalFilename": "copia.exe"}
    assert {k: strings.get(k) for k in expected} == expected, strings
    assert strings.get("FileDescription") and strings.get("LegalCopyright", "").startswith("Copyright")

    text = open(manifest, encoding="utf-8").read()
    root = ElementTree.fromstring(text)
    assert root.tag == f"{{{ASM_V1}}}assembly", root.tag
    assert root.find(f"{{{ASM_V1}}}assemblyIdentity").get("version") == four_part
    # trustInfo declares its namespace once, on itself: XP SP3 needs it
    # there, and XP SP2 has crashed on a namespace declared twice.
    assert len(re.findall(r"<trustInfo\s+xmlns=\"" + re.escape(ASM_V3) + "\"", text)) == 1, text
    assert text.count(ASM_V3) == 1, text
    level = root.find(f"{{{ASM_V3}}}trustInfo/{{{ASM_V3}}}security/{{{ASM_V3}}}requestedPrivileges"
                      f"/{{{ASM_V3}}}requestedExecutionLevel")
    assert (level.get("level"), level.get("uiAccess")) == ("asInvoker", "false"), level.attrib
    ids = {os.get("Id") for os in root.iter(f"{{{COMPATIBILITY}}}supportedOS")}
    assert ids == SUPPORTED_OS, ids


if __name__ == "__main__":
    main(*sys.argv[1:])
