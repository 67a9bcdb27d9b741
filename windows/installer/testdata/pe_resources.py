"""Reads back what a Windows program carries, for the installer's check:
its icon group's picture sizes and its application manifest.

    python3 pe_resources.py <program.exe>

prints "icon 16 20 24 32 48 256" (the sizes of the first icon group, as
the shell picks from them) and "manifest <the manifest's text on one
line>"; a part that is missing prints nothing, a file that is not a
64-bit Windows program ends with status 1."""

import struct
import sys

RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24


def main(path):
    data = open(path, "rb").read()
    if data[:2] != b"MZ":
        sys.exit("not a Windows program")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe : pe + 4] != b"PE\0\0":
        sys.exit("not a Windows program")
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x20B:
        sys.exit("not a 64-bit program")
    resource_rva = struct.unpack_from("<I", data, optional + 112 + 2 * 8)[0]
    table = optional + optional_size
    mapping = []
    for i in range(sections):
        at = table + 40 * i
        size, rva, raw_size, raw = struct.unpack_from("<IIII", data, at + 8)
        mapping.append((rva, max(size, raw_size), raw))

    def offset(rva):
        for start, size, raw in mapping:
            if start <= rva < start + size:
                return rva - start + raw
        sys.exit("a resource outside the file's sections")

    if not resource_rva:
        return
    base = offset(resource_rva)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", data, directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, directory + 16 + 8 * i)
            yield name, target

    def leaves(type_id):
        """The data of every resource of that type, by name id."""
        for name, target in entries(base):
            if name != type_id or not target & 0x80000000:
                continue
            for res_name, res_target in entries(base + (target & 0x7FFFFFFF)):
                language_dir = base + (res_target & 0x7FFFFFFF)
                for _, leaf in entries(language_dir):
                    rva, size = struct.unpack_from("<II", data, base + leaf)
                    yield res_name, data[offset(rva) : offset(rva) + size]

    groups = list(leaves(RT_GROUP_ICON))
    if groups:
        group = groups[0][1]
        count = struct.unpack_from("<H", group, 4)[0]
        sides = [group[6 + 14 * i] or 256 for i in range(count)]
        print("icon", *sorted(sides))
    for _, text in leaves(RT_MANIFEST):
        print("manifest", " ".join(text.decode("utf-8", "replace").split()))


main(sys.argv[1])
