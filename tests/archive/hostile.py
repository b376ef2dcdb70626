#!/usr/bin/env python3
"""Writes the crafted archives the archive tests open: hostile names, links, bombs and lying counts."""
import gzip
import io
import struct
import sys
import tarfile
import zlib


def tar_of(out, entries, pax_global=False):
    """entries: (name, type, data, link) with type one of 'file', 'dir', 'symlink', 'hardlink', 'contiguous'."""
    fmt = tarfile.PAX_FORMAT if pax_global else tarfile.GNU_FORMAT
    kwargs = {"pax_headers": {"comment": "made by a generator"}} if pax_global else {}
    with tarfile.open(out, "w", format=fmt, **kwargs) as t:
        for name, kind, data, link in entries:
            info = tarfile.TarInfo(name)
            info.mtime = 1700000000
            info.mode = 0o644
            payload = None
            if kind == "file" or kind == "contiguous":
                info.type = tarfile.REGTYPE if kind == "file" else tarfile.CONTTYPE
                payload = data.encode()
                info.size = len(payload)
            elif kind == "dir":
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
            elif kind == "symlink":
                info.type = tarfile.SYMTYPE
                info.linkname = link
            elif kind == "hardlink":
                info.type = tarfile.LNKTYPE
                info.linkname = link
            t.addfile(info, io.BytesIO(payload) if payload is not None else None)


def zip_bomb(out, real_size, declared):
    """One deflated member of `real_size` zero bytes whose headers declare `declared` bytes."""
    comp = zlib.compressobj(1, zlib.DEFLATED, -15)
    chunks = []
    block = bytes(1 << 24)
    left = real_size
    crc = 0
    while left > 0:
        piece = block[: min(left, len(block))]
        chunks.append(comp.compress(piece))
        crc = zlib.crc32(piece, crc)
        left -= len(piece)
    chunks.append(comp.flush())
    data = b"".join(chunks)
    name = b"zeros.bin"
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0x21, crc, len(data), declared, len(name), 0) + name
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 20, 0, 8, 0, 0x21, crc, len(data), declared,
                          len(name), 0, 0, 0, 0, 0o100644 << 16, 0) + name
    with open(out, "wb") as f:
        f.write(local)
        f.write(data)
        at = f.tell()
        f.write(central)
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), at, 0))


def zip_claiming(out, count):
    """A ZIP with one real entry whose ZIP64 end record claims `count` entries."""
    name = b"a.txt"
    body = b"hello\n"
    crc = zlib.crc32(body)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21, crc, len(body), len(body), len(name), 0) + name
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 20, 0, 0, 0, 0x21, crc, len(body), len(body),
                          len(name), 0, 0, 0, 0, 0o100644 << 16, 0) + name
    with open(out, "wb") as f:
        f.write(local + body)
        cd_at = f.tell()
        f.write(central)
        end64_at = f.tell()
        f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, len(central), cd_at))
        f.write(struct.pack("<IIQI", 0x07064B50, 0, end64_at, 1))
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0))


def many_entries(out, count):
    """A gzip-compressed tar of `count` folder entries named "./"."""
    info = tarfile.TarInfo("./")
    info.type = tarfile.DIRTYPE
    info.mode = 0o755
    header = info.tobuf(format=tarfile.USTAR_FORMAT)
    batch = header * 4096
    with gzip.open(out, "wb", compresslevel=1) as f:
        left = count
        while left >= 4096:
            f.write(batch)
            left -= 4096
        f.write(header * left)
        f.write(bytes(1024))


def main():
    kind, out = sys.argv[1], sys.argv[2]
    if kind == "zipbomb":
        zip_bomb(out, int(sys.argv[3]), int(sys.argv[4]))
    elif kind == "zipclaim":
        zip_claiming(out, int(sys.argv[3]))
    elif kind == "many":
        many_entries(out, int(sys.argv[3]))
    elif kind == "tar":
        # Entries as name<TAB>kind<TAB>data<TAB>link lines on standard input.
        entries = []
        for line in sys.stdin.read().split("\n"):
            if not line:
                continue
            name, k, data, link = (line.split("\t") + ["", "", ""])[:4]
            entries.append((name.encode().decode("unicode_escape"), k, data, link))
        tar_of(out, entries, pax_global=len(sys.argv) > 3 and sys.argv[3] == "pax")
    else:
        raise SystemExit("unknown kind " + kind)


if __name__ == "__main__":
    main()
