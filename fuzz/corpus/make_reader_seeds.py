#!/usr/bin/env python3
"""Writes the reader fuzzer's seed archives into fuzz/corpus/reader/.

Archives from the peers on this machine (Info-ZIP zip, Python's zipfile, bsdtar, 7z), from our own
`quorvex zip` (pass its path as the first argument), and hand-made hostile cases: overlapping
entries, local names that differ, lying Zip64 end records, saturated fields without Zip64 values,
traversal names, and wrapped entry counts; hand-made Zip64 archives (each subset of the four
central values, local blocks, 8-byte data descriptors, locators that point elsewhere); and recipes
(recipe-*.bin), the fuzzer's second input mode, from which it builds Zip64 archives itself. Every
seed stays below the fuzzer's 1 MiB input limit. Run from anywhere; a peer that is missing is
skipped with a note.
"""
import os
import random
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
# The password the reader fuzzers read encrypted entries with (fuzz/archive_input.h).
FUZZ_PASSWORD = "password"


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


def encrypted_archives(folder):
    """Both schemes, with the fuzzers' password, so that they reach decryption and its checks."""
    files = ["text.txt", "random.bin"]
    tool("infozip-zipcrypto.zip", ["zip", "-q", "-P", FUZZ_PASSWORD, "t.zip"] + files, folder,
         "t.zip")
    for scheme in ("AES256", "AES128", "ZipCrypto"):
        tool("7z-%s.zip" % scheme.lower(),
             ["7z", "a", "-tzip", "-p" + FUZZ_PASSWORD, "-mem=" + scheme, "t.zip"] + files, folder,
             "t.zip")
    tool("bsdtar-aes256.zip", ["bsdtar", "--format", "zip", "--options", "zip:encryption=aes256",
                               "--passphrase", FUZZ_PASSWORD, "-cf", "t.zip"] + files, folder,
         "t.zip")


def quorvex_encrypted(program, folder):
    with open(os.path.join(folder, "password"), "w") as f:
        f.write(FUZZ_PASSWORD + "\n")
    for name, options in (("quorvex-aes256.zip", ["-e"]),
                          ("quorvex-aes192-ae1.zip", ["--encrypt=aes192", "--aes-version", "1"]),
                          ("quorvex-zipcrypto.zip", ["--encrypt=zipcrypto"])):
        tool(name, [program, "create", "-q", "--password-file", "password"] + options +
             ["t.zip", "text.txt", "random.bin"], folder, "t.zip")
    os.remove(os.path.join(folder, "password"))
def split_sets(folder):
    """A fuzzer reads one file, so a split set is given in its concatenated form: 7z's volumes
    are then the archive they were cut from; a `zip -s` set keeps its disk-relative offsets and
    disk numbers, which a reader that looks for no parts refuses."""
    with open(os.path.join(folder, "noise.bin"), "wb") as f:
        f.write(random.Random(70).randbytes(70000))
    for name, command, prefix in (
            ("infozip-split-concatenated.zip", ["zip", "-q", "-s", "64k", "s.zip", "noise.bin",
                                                "text.txt"], "s.z"),
            ("7z-volumes-concatenated.zip", ["7z", "a", "-tzip", "-v64k", "v.zip", "noise.bin",
                                             "text.txt"], "v.zip.")):
        if shutil.which(command[0]) is None:
            print("skipped (no %s): %s" % (command[0], name))
            continue
        subprocess.run(command, cwd=folder, check=True, stdout=subprocess.DEVNULL)
        parts = sorted(p for p in os.listdir(folder) if p.startswith(prefix) and p != "s.zip")
        if prefix == "s.z":
            parts.append("s.zip")
        data = b""
        for part in parts:
            with open(os.path.join(folder, part), "rb") as f:
                data += f.read()
            os.remove(os.path.join(folder, part))
        save(name, data)
    os.remove(os.path.join(folder, "noise.bin"))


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


# Zip64 archives by hand: every value that the 32-bit fields saturate sits in a Zip64 block.
def zip64_block(values):
    body = b"".join(struct.pack("<Q", v) if w == 8 else struct.pack("<I", v) for v, w in values)
    return struct.pack("<HH", 1, len(body)) + body


def zip64_archive(entries, central_fields=0xF, local_block=True, descriptor=None, lie=None):
    """entries: (name, data, method, stored). central_fields: the central values moved into the
    Zip64 block (1 size, 2 compressed size, 4 offset, 8 disk). descriptor: None, or the data
    descriptor's size width (4 or 8). lie: a dict of stated values that differ from the truth."""
    lie = lie or {}
    body = b""
    directory = b""
    for name, data, method, stored in entries:
        offset = len(body)
        crc = zlib.crc32(data)
        flags = 8 if descriptor else 0
        extra = zip64_block([(len(data), 8), (len(stored), 8)]) if local_block else b""
        sizes = (0xFFFFFFFF, 0xFFFFFFFF) if local_block else (len(stored), len(data))
        if descriptor:
            sizes, crc_local = (0, 0), 0
        else:
            crc_local = crc
        body += struct.pack("<IHHHIIIIHH", 0x04034B50, 45, flags, method, 0x58AE6DEF, crc_local,
                            sizes[0], sizes[1], len(name), len(extra)) + name + extra + stored
        if descriptor:
            width = "Q" if descriptor == 8 else "I"
            body += struct.pack("<II" + width * 2, 0x08074B50, crc,
                                lie.get("descriptor compressed", len(stored)), len(data))
        values = []
        fixed = [len(stored), len(data), offset, 0]
        if central_fields & 1:
            values.append((lie.get("size", len(data)), 8))
            fixed[1] = 0xFFFFFFFF
        if central_fields & 2:
            values.append((len(stored), 8))
            fixed[0] = 0xFFFFFFFF
        if central_fields & 4:
            values.append((lie.get("offset", offset), 8))
            fixed[2] = 0xFFFFFFFF
        if central_fields & 8:
            values.append((0, 4))
            fixed[3] = 0xFFFF
        cextra = zip64_block(values) if values else b""
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 45, flags, method,
                                 0x6DEF, 0x58AE, crc, fixed[0], fixed[1], len(name), len(cextra),
                                 0, fixed[3], 0, 0x81A40000, fixed[2]) + name + cextra
    count = len(entries)
    dsize, doffset = len(directory), len(body)
    z64offset = len(body) + len(directory)
    record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0,
                         lie.get("count", count), lie.get("count", count),
                         lie.get("directory size", dsize), lie.get("directory offset", doffset))
    locator = struct.pack("<IIQI", 0x07064B50, 0, lie.get("locator", z64offset), 1)
    classic = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, lie.get("classic count", 0xFFFF),
                          lie.get("classic count", 0xFFFF), 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return body + directory + record + locator + classic


def zip64_hand():
    text = b"zip64 by hand\n" * 30
    both = [(b"a.txt", text, 8, deflate(text)), (b"b.bin", b"\x00\x01\x02", 0, b"\x00\x01\x02")]
    for fields, what in ((1, "size"), (2, "compressed"), (4, "offset"), (8, "disk"),
                         (0xF, "all")):
        save("zip64-central-%s.zip" % what, zip64_archive(both, central_fields=fields))
    save("zip64-no-local-block.zip", zip64_archive(both, local_block=False))
    save("zip64-descriptor-8.zip", zip64_archive(both, descriptor=8))
    save("zip64-descriptor-4.zip", zip64_archive(both, local_block=False, descriptor=4))
    save("zip64-lying-descriptor.zip",
         zip64_archive(both, descriptor=8, lie={"descriptor compressed": 1 << 40}))
    save("zip64-lying-size.zip", zip64_archive(both, lie={"size": 1 << 33}))
    save("zip64-lying-offset.zip", zip64_archive(both, lie={"offset": (1 << 32) + 5}))
    save("zip64-locator-past-file.zip", zip64_archive(both, lie={"locator": 1 << 40}))
    save("zip64-end-count-disagrees.zip", zip64_archive(both, lie={"classic count": 1}))
    save("zip64-end-huge-count.zip", zip64_archive(both, lie={"count": 1 << 62}))
    save("zip64-end-directory-past-file.zip",
         zip64_archive(both, lie={"directory offset": 1 << 36}))


# Recipes: the fuzzer's second mode (first byte 0x80 or above). The recipe is read in the order
# of fuzz/zip_recipe.h; a stated value takes one byte, 0 for the truth, or two bytes (a kind with
# its top bit set, then a detail) for a lie. Bytes past the end read as 0, the honest choice.
class Recipe:
    def __init__(self, entries=1, prefix=0):
        self.bytes = bytearray([0x80, prefix | (entries - 1) << 2])

    def stated(self, lie=None):
        self.bytes += bytes(lie) if lie else b"\0"

    def entry(self, descriptor=None, method=0, content=b"\x00", keep_local=0, central=0,
              other_local=False, other_central=False, lies=None):
        """method: 0 deflate, 2 stored. content: the content choice byte and what it takes.
        keep_local: the local shape (1 and 2 keep the sizes, 4 a block anyway, 8 only the needed
        values). central: the central shape (low four bits keep the 32-bit fields, 0x10 all four
        values in the block, 0x20 none). descriptor: None, or its kind (0 signature and 8-byte
        sizes, 1 4-byte sizes, 2 no signature, 3 none)."""
        lies = lies or {}
        self.bytes += bytes([(1 if descriptor is not None else 0) | method << 2, 0]) + content
        local = keep_local | (0x10 if other_local else 0)
        self.bytes.append(local)
        if other_local:
            self.bytes += b"\x02"
            self.stated()
        keep_size, keep_comp = local & 1, local & 2
        if not keep_size or not keep_comp or local & 4:
            for keep in (keep_size, keep_comp):
                if not (local & 8) or not keep:
                    self.stated(lies.get("local block"))
            self.stated()
        if descriptor is None or local & 0x20:
            self.stated()
            if keep_comp:
                self.stated()
            if keep_size:
                self.stated()
        if descriptor is not None:
            self.bytes.append(descriptor)
            if descriptor != 3:
                self.stated()
                self.stated(lies.get("descriptor"))
                self.stated()
        shape = central | (0x40 if other_central else 0)
        self.bytes.append(shape)
        if other_central:
            self.bytes += b"\x01"
            self.stated()
        saturated = ~shape & 0xF
        in_block = {0: saturated, 1: 0xF, 2: 0}[(shape >> 4) & 3]
        if in_block:
            for bit in (1, 2, 4, 8):
                if in_block & bit:
                    self.stated(lies.get({1: "size", 2: "compressed", 4: "offset", 8: "disk"}[bit]))
            self.stated(lies.get("block length"))
        self.stated()
        for bit in (2, 1, 8, 4):
            if not saturated & bit:
                self.stated()
        return self

    def end(self, shape=0, lies=None):
        """shape: 1 no Zip64 end record, 2 no locator, 4 extensible data, 8 bytes between the Zip64
        end record and the locator, 0x10 bytes between the locator and the end record."""
        lies = lies or {}
        self.bytes.append(shape)
        if not shape & 1:
            if shape & 4:
                self.bytes.append(7)
            for what in ("count", "record size", "disk", "directory disk", "directory size",
                         "directory offset"):
                self.stated(lies.get(what))
        if shape & 8:
            self.bytes.append(5)
        if not shape & 2:
            self.stated()
            self.stated(lies.get("locator"))
            self.stated()
        if shape & 0x10:
            self.bytes.append(3)
        return self

    def save(self, name):
        save("recipe-%s.bin" % name, bytes(self.bytes))


def recipes():
    text, zeros = b"\x50", b"\x90"  # 16 * 256 bytes of text, 16 KiB of zeros
    Recipe().entry().end().save("honest")
    r = Recipe(entries=4, prefix=2)
    r.entry(content=text).entry(method=2, content=zeros).entry(content=b"\x03abc")
    r.entry(method=2).end().save("four-entries")
    for kind in range(4):
        Recipe().entry(descriptor=kind, content=text).end().save("descriptor-%d" % kind)
    for keep, what in ((0xE, "size"), (0xD, "compressed"), (0xB, "offset"), (0x7, "disk"),
                       (0x1F, "all-unsaturated")):
        Recipe().entry(central=keep, content=text).end().save("central-%s" % what)
    Recipe().entry(keep_local=3).end().save("local-no-block")
    Recipe().entry(keep_local=9, other_local=True, other_central=True).end().save("other-blocks")
    Recipe().entry().end(shape=4 | 8).save("extensible-and-gap")
    Recipe().entry().end(shape=1).save("locator-without-record")
    Recipe().entry().end(shape=2).save("record-without-locator")
    Recipe().entry().end(shape=0x10).save("gap-before-end")
    over4g = (0x81, 0)  # the truth plus 4 GiB
    Recipe().entry(lies={"offset": over4g}).end().save("lying-offset")
    Recipe().entry(content=text, lies={"size": over4g}).end().save("lying-size")
    Recipe().entry(descriptor=0, lies={"descriptor": over4g}).end().save("lying-descriptor")
    Recipe().entry().end(lies={"count": (0x82, 7)}).save("lying-count")
    Recipe(entries=2).entry().entry().end(lies={"locator": (0x80, 3)}).save("lying-locator")
    Recipe().entry().end(lies={"directory offset": (0x80, 0xFF)}).save("lying-directory")


def main():
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as folder:
        sources(folder)
        tool("infozip.zip", ["zip", "-q", "-r", "t.zip", "."], folder, "t.zip")
        tool("infozip-fz.zip", ["zip", "-q", "-fz", "-r", "t.zip", "."], folder, "t.zip")
        tool("infozip-encrypted.zip", ["zip", "-q", "-P", "pw", "t.zip", "text.txt"], folder,
             "t.zip")
        tool("bsdtar.zip", ["bsdtar", "-a", "-cf", "t.zip", "text.txt", "dir"], folder, "t.zip")
        for method in ("Deflate", "Deflate64", "BZip2", "LZMA", "PPMd"):
            tool("7z-%s.zip" % method.lower(),
                 ["7z", "a", "-tzip", "-mm=" + method, "t.zip", "text.txt", "random.bin"], folder,
                 "t.zip")
        encrypted_archives(folder)
        python_archives(folder)
        split_sets(folder)
        if len(sys.argv) > 1:
            for n in ("simple.jpg", "simple.txt"):
                shutil.copy(os.path.join(ROOT, "examples", n), folder)
            tool("quorvex.zip", [os.path.abspath(sys.argv[1]), "zip"], folder, "simple1.zip")
            quorvex_encrypted(os.path.abspath(sys.argv[1]), folder)
    hostile()
    zip64_hand()
    recipes()


if __name__ == "__main__":
    main()
