#!/usr/bin/env python3
"""Writes the reader fuzzer's seed archives into fuzz/corpus/reader/.

Archives from the peers on this machine (Info-ZIP zip, Python's zipfile, bsdtar, 7z), from our own
`quorvex zip` (pass its path as the first argument), and hand-made hostile cases: overlapping
entries, local names that differ, lying Zip64 end records, saturated fields without Zip64 values,
traversal names, and wrapped entry counts. Every seed stays below the fuzzer's 1 MiB input limit.
Run from anywhere; a peer that is missing is skipped with a note.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "reader")
ROOT = os.path.dirname(os.path.dirname(HERE))


def save(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def sources(folder):
    with open(os.path.join(folder, "text.txt"), "w") as f:
        f.write("".join("line %d\n" % i for i in range(3000)))
    with open(os.path.join(folder, "random.bin"), "wb") as f:
        f.write(bytes((i * 2654435761 >> 13) & 0xFF for i in range(5000)))
    os.makedirs(os.path.join(folder, "dir/sub"), exist_ok=True)
    with open(os.path.join(folder, "dir/sub/run.sh"), "w") as f:
        f.write("#!/bin/sh\necho hi\n")
    os.chmod(os.path.join(folder, "dir/sub/run.sh"), 0o755)


def tool(name, command, folder, output):
    if shutil.which(command[0]) is None:
        print("skipped (no %s): %s" % (command[0], name))
        return
    subprocess.run(command, cwd=folder, check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(folder, output), "rb") as f:
        save(name, f.read())
    os.remove(os.path.join(folder, output))


def python_archives(folder):
    for name, method in (("python-deflate.zip", zipfile.ZIP_DEFLATED),
                         ("python-stored.zip", zipfile.ZIP_STORED),
                         ("python-bzip2.zip", zipfile.ZIP_BZIP2),
                         ("python-lzma.zip", zipfile.ZIP_LZMA)):
        path = os.path.join(folder, "p.zip")
        with zipfile.ZipFile(path, "w", method) as z:
            z.write(os.path.join(folder, "text.txt"), "text.txt")
            z.write(os.path.join(folder, "random.bin"), "random.bin")
            z.writestr("caf\u00e9/\u20ac.txt", "euro")
        save(name, open(path, "rb").read())
    path = os.path.join(folder, "p.zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for n in ("text.txt", "random.bin"):
            with open(os.path.join(folder, n), "rb") as f, z.open(n, "w", force_zip64=True) as o:
                o.write(f.read())
    save("python-force-zip64.zip", open(path, "rb").read())

    class Unseekable:
        def __init__(self):
            self.data = bytearray()

        def write(self, b):
            self.data += b
            return len(b)

        def flush(self):
            pass

    stream = Unseekable()
    with zipfile.ZipFile(stream, "w", zipfile.ZIP_DEFLATED) as z:
        with z.open("streamed.txt", "w", force_zip64=True) as o:
            o.write(b"streamed with a data descriptor\n" * 100)
    save("python-streamed-descriptor64.zip", bytes(stream.data))
    path = os.path.join(folder, "p.zip")
    with zipfile.ZipFile(path, "w", allowZip64=True) as z:
        for i in range(3):
            z.writestr("e%d" % i, str(i))
    data = bytearray(open(path, "rb").read())
    save("python-small.zip", bytes(data))


# Hand-made archives, one field at a time.
def local(name, data, method=0, crc=None, flags=0, extra=b"", sizes=None):
    crc = zlib.crc32(data) if crc is None else crc
    comp, size = sizes if sizes else (len(data), len(data))
    return struct.pack("<IHHHIIIIHH", 0x04034B50, 20, flags, method, 0x58AE6DEF, crc, comp, size,
                       len(name), len(extra)) + name + extra


def central(name, data, offset, method=0, crc=None, flags=0, extra=b"", sizes=None,
            made=0x0314, external=0x81A40000):
    crc = zlib.crc32(data) if crc is None else crc
    comp, size = sizes if sizes else (len(data), len(data))
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, made, 20, flags, method, 0x6DEF, 0x58AE,
                       crc, comp, size, len(name), len(extra), 0, 0, 0, external,
                       offset) + name + extra


def end(count, size, offset, zip64=None):
    tail = b""
    if zip64 is not None:
        z64offset, entries, dsize, doffset = zip64
        tail = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, entries, entries, dsize,
                           doffset)
        tail += struct.pack("<IIQI", 0x07064B50, 0, z64offset, 1)
    return tail + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, size, offset, 0)


def archive(entries, zip64_end=False, lie=None):
    body = b""
    directory = b""
    for name, data, method, stored in entries:
        offset = len(body)
        body += local(name, stored, method, crc=zlib.crc32(data),
                      sizes=(len(stored), len(data))) + stored
        directory += central(name, data, offset, method, crc=zlib.crc32(data),
                             sizes=(len(stored), len(data)))
    count = len(entries)
    if zip64_end:
        z64 = (len(body) + len(directory), lie or count, len(directory), len(body))
        return body + directory + end(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, z64)
    return body + directory + end(count, len(directory), len(body))


def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def hostile():
    text = b"hello, fuzzer\n" * 20
    save("hand-two-entries.zip", archive([(b"a.txt", text, 8, deflate(text)),
                                          (b"b.txt", b"bee", 0, b"bee")]))
    save("hand-zip64-end.zip", archive([(b"a.txt", text, 8, deflate(text))], zip64_end=True))
    save("hand-zip64-end-lying-count.zip",
         archive([(b"a.txt", text, 8, deflate(text))], zip64_end=True, lie=7))
    # Overlap: three central headers for one local header, names of one length.
    zeros = bytes(1 << 20)
    packed = deflate(zeros)
    body = local(b"big0", zeros, 8, sizes=(len(packed), len(zeros))) + packed
    directory = b"".join(central(b"big%d" % i, zeros, 0, 8, sizes=(len(packed), len(zeros)))
                         for i in range(3))
    save("hostile-shared-local-header.zip",
         body + directory + end(3, len(directory), len(body)))
    # Overlap: the first entry's data covers the second entry's local header.
    second = local(b"b", b"x") + b"x"
    first_data = second + b"tail"
    body = local(b"a", first_data) + first_data
    directory = central(b"a", first_data, 0) + central(b"b", b"x", 30 + 1)
    save("hostile-data-over-next-header.zip", body + directory + end(2, len(directory),
                                                                      len(body)))
    # A local name that differs from the central one.
    body = local(b"good", b"x") + b"x"
    directory = central(b"evil", b"x", 0)
    save("hostile-local-name-differs.zip", body + directory + end(1, len(directory), len(body)))
    # A saturated size with no Zip64 block, and a Zip64 block that is too short.
    body = local(b"s", b"x") + b"x"
    directory = central(b"s", b"x", 0, sizes=(1, 0xFFFFFFFF))
    save("hostile-saturated-without-zip64.zip",
         body + directory + end(1, len(directory), len(body)))
    short = struct.pack("<HHI", 1, 4, 0)
    directory = central(b"s", b"x", 0, sizes=(0xFFFFFFFF, 0xFFFFFFFF), extra=short)
    save("hostile-short-zip64-block.zip", body + directory + end(1, len(directory), len(body)))
    # Traversal and link names.
    body = b""
    directory = b""
    for name in (b"../../escape.txt", b"/abs/x", b"C:\\x", b"a/../../b", b"dir/"):
        directory += central(name, b"t", len(body))
        body += local(name, b"t") + b"t"
    directory += central(b"link", b"/etc", len(body), external=0xA1FF0000)
    body += local(b"link", b"/etc") + b"/etc"
    save("hostile-names.zip", body + directory + end(6, len(directory), len(body)))
    # Encrypted with the empty password (traditional cipher), and an unknown method.
    def keys_for(password):
        k = [0x12345678, 0x23456789, 0x34567890]

        def update(c):
            k[0] = zlib.crc32(bytes([c]), k[0] ^ 0xFFFFFFFF) ^ 0xFFFFFFFF
            k[1] = ((k[1] + (k[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
            k[2] = zlib.crc32(bytes([k[1] >> 24]), k[2] ^ 0xFFFFFFFF) ^ 0xFFFFFFFF

        for c in password:
            update(c)

        def encrypt(p):
            t = (k[2] & 0xFFFF) | 2
            c = p ^ ((t * (t ^ 1)) >> 8) & 0xFF
            update(p)
            return c
        return encrypt

    data = b"secret text\n" * 10
    encrypt = keys_for(b"")
    header = bytes(range(11)) + bytes([zlib.crc32(data) >> 24])
    sealed = bytes(encrypt(b) for b in header + data)
    body = local(b"secret.txt", data, 0, flags=1, sizes=(len(sealed), len(data))) + sealed
    directory = central(b"secret.txt", data, 0, 0, flags=1, sizes=(len(sealed), len(data)))
    save("hand-encrypted-empty-password.zip",
         body + directory + end(1, len(directory), len(body)))
    body = local(b"p", b"x", 98) + b"x"
    directory = central(b"p", b"x", 0, 98)
    save("hand-method-98.zip", body + directory + end(1, len(directory), len(body)))


def main():
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as folder:
        sources(folder)
        tool("infozip.zip", ["zip", "-q", "-r", "t.zip", "."], folder, "t.zip")
        tool("infozip-fz.zip", ["zip", "-q", "-fz", "-r", "t.zip", "."], folder, "t.zip")
        tool("infozip-encrypted.zip", ["zip", "-q", "-P", "pw", "t.zip", "text.txt"], folder,
             "t.zip")
        tool("bsdtar.zip", ["bsdtar", "-a", "-cf", "t.zip", "text.txt", "dir"], folder, "t.zip")
        for method in ("Deflate", "BZip2", "LZMA", "PPMd"):
            tool("7z-%s.zip" % method.lower(),
                 ["7z", "a", "-tzip", "-mm=" + method, "t.zip", "text.txt", "random.bin"], folder,
                 "t.zip")
        python_archives(folder)
        if len(sys.argv) > 1:
            for n in ("simple.jpg", "simple.txt"):
                shutil.copy(os.path.join(ROOT, "examples", n), folder)
            tool("quorvex.zip", [os.path.abspath(sys.argv[1]), "zip"], folder, "simple1.zip")
    hostile()


if __name__ == "__main__":
    main()
