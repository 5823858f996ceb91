#!/usr/bin/env python3
"""Writes a zip or tar.gz for the updater tests, hostile entries included.

make_archive.py OUT zip|tgz ENTRY...
  name=text       a regular file (mode 0644)
  name*=text      an executable file (mode 0755)
  name/           a folder
  name@target     a symbolic link
  name#target     a hard link (tar only)
"""
import io
import sys
import tarfile
import zipfile


def entries(items):
    for item in items:
        for mark in ("*=", "=", "@", "#"):
            if mark in item:
                name, value = item.split(mark, 1)
                yield name, mark, value
                break
        else:
            yield item, "/", ""


def write_zip(out, items):
    with zipfile.ZipFile(out, "w") as z:
        for name, mark, value in entries(items):
            info = zipfile.ZipInfo(name)
            if mark == "/":
                info.external_attr = (0o40755 << 16) | 0x10
                z.writestr(info, b"")
            elif mark == "@":
                info.external_attr = 0o120777 << 16
                z.writestr(info, value.encode())
            else:
                mode = 0o755 if mark == "*=" else 0o644
                info.external_attr = (0o100000 | mode) << 16
                z.writestr(info, value.encode())


def write_tgz(out, items):
    with tarfile.open(out, "w:gz") as t:
        for name, mark, value in entries(items):
            info = tarfile.TarInfo(name)
            if mark == "/":
                info.type, info.mode = tarfile.DIRTYPE, 0o755
                t.addfile(info)
            elif mark == "@":
                info.type, info.linkname = tarfile.SYMTYPE, value
                t.addfile(info)
            elif mark == "#":
                info.type, info.linkname = tarfile.LNKTYPE, value
                t.addfile(info)
            else:
                data = value.encode()
                info.size, info.mode = len(data), 0o755 if mark == "*=" else 0o644
                t.addfile(info, io.BytesIO(data))


if __name__ == "__main__":
    out, kind, items = sys.argv[1], sys.argv[2], sys.argv[3:]
    (write_zip if kind == "zip" else write_tgz)(out, items)
