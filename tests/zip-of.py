#!/usr/bin/env python3
"""Writes a zip as a stranger may make one, with Python's own zip writer.

usage: zip-of.py [--fault FAULT] OUT ENTRY...

Each ENTRY is NAME=FILE (the bytes of FILE, stored), NAME@FILE (deflated) or
NAME->TARGET (a symbolic link). Names are taken as they are: "..", a leading
"/" and letters beyond ASCII too. FAULT damages the last entry as a broken or
hostile zip would have it, where zip readers look for it:

  encrypted   its flags say it is encrypted
  method      it says it is packed by a method that no reader knows (99)
  crc         one byte of its stored data changed, so that its CRC-32 no
              longer holds
  deflate     one byte of its deflated data changed
"""

import argparse
import struct
import zipfile

# The entries' time: the earliest a release's entries have.
TIME = (1980, 1, 1, 12, 1, 0)


def entry(given):
    """The entry's name, its bytes, its mode and how it is packed."""
    if "->" in given:
        name, target = given.split("->", 1)
        return name, target.encode(), 0o120777, zipfile.ZIP_STORED
    for mark, method in (("=", zipfile.ZIP_STORED), ("@", zipfile.ZIP_DEFLATED)):
        if mark in given:
            name, path = given.rsplit(mark, 1)
            with open(path, "rb") as file:
                return name, file.read(), 0o100644, method
    raise SystemExit(f"zip-of.py: {given} is not NAME=FILE, NAME@FILE or NAME->TARGET")


def data_offset(out, info):
    """Where the entry's data begins, as its local header says."""
    out.seek(info.header_offset)
    header = struct.unpack(zipfile.structFileHeader, out.read(zipfile.sizeFileHeader))
    return (
        info.header_offset
        + zipfile.sizeFileHeader
        + header[zipfile._FH_FILENAME_LENGTH]
        + header[zipfile._FH_EXTRA_FIELD_LENGTH]
    )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fault", choices=["encrypted", "method", "crc", "deflate"])
    parser.add_argument("out")
    parser.add_argument("entries", nargs="+")
    arguments = parser.parse_args()
    with zipfile.ZipFile(arguments.out, "w") as archive:
        for given in arguments.entries:
            name, data, mode, method = entry(given)
            if arguments.fault == "crc" and given is arguments.entries[-1]:
                method = zipfile.ZIP_STORED
            info = zipfile.ZipInfo(name, TIME)
            info.external_attr = mode << 16
            info.create_system = 3
            info.compress_type = method
            # ZipInfo keeps the name as given; writestr would not.
            archive.writestr(info, data)
        last = archive.infolist()[-1]
        # The central directory, which readers list from, is written last,
        # from these.
        if arguments.fault == "encrypted":
            last.flag_bits |= 0x1
        elif arguments.fault == "method":
            last.compress_type = 99
    if arguments.fault in ("crc", "deflate"):
        with open(arguments.out, "r+b") as out:
            at = data_offset(out, last) + min(5, last.compress_size - 1)
            out.seek(at)
            byte = out.read(1)
            out.seek(at)
            out.write(bytes([byte[0] ^ 0xFF]))


if __name__ == "__main__":
    main()
