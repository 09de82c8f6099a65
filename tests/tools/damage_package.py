"""Writes a damaged copy of a package file for korvel verify's tests.

usage: damage_package.py <package> <copy> flip|missing|extra|hostile

The first container archive is rewritten: flip turns one byte of its first
member's data, missing leaves readme.txt out, extra adds a member the
manifest does not list; hostile makes the manifest list readme.txt under a
share path. The package archive's own records stay consistent.
"""
import io
import sys
import zipfile
src, dst, mode = sys.argv[1:4]
zin = zipfile.ZipFile(src)
items = [(i, zin.read(i.filename)) for i in zin.infolist()]
out = zipfile.ZipFile(dst, 'w', zipfile.ZIP_STORED)
for info, data in items:
    if info.filename == 'PackageData1.lqpc':
        cin = zipfile.ZipFile(io.BytesIO(data))
        b = io.BytesIO(); cout = zipfile.ZipFile(b, 'w', zipfile.ZIP_DEFLATED)
        for ci in cin.infolist():
            cd = cin.read(ci.filename)
            if mode == 'missing' and ci.filename.endswith('readme.txt'): continue
            cout.writestr(ci, cd)
        if mode == 'extra': cout.writestr('extra.txt', b'x')
        cout.close(); data = b.getvalue()
        if mode == 'flip':
            # flip a byte in the first member's data
            z = zipfile.ZipFile(io.BytesIO(data)); first = z.infolist()[0]
            off = first.header_offset + 30 + len(first.filename.encode()) + len(first.extra) + 2
            data = bytearray(data); data[off] ^= 0xff; data = bytes(data)
    if mode == 'hostile' and info.filename == 'Contents.xml':
        text = data.decode('utf-16')
        text = text.replace('Path="readme.txt"', 'Path="\\\\server\\share\\readme.txt"', 1)
        data = text.encode('utf-16')
    out.writestr(info, data)
out.close()
