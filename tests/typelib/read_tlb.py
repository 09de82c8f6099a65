#!/usr/bin/env python3
"""Reads the type information of a compiled type library (the MSFT format
that the IDL compilers write) and prints one line per type and per member:

    <kind> <name> [uuid]
        <invoke kind> <member name> <dispatch id>

Only what a client needs to find the members is read: the type table, the
name table, the GUID table and each type's function records.
"""
import struct
import sys
import uuid

TKINDS = {0: "enum", 1: "record", 2: "module", 3: "interface", 4: "dispatch",
          5: "coclass", 6: "alias", 7: "union"}
INVKINDS = {1: "method", 2: "propget", 4: "propput", 8: "propputref"}
HELPDLLFLAG = 0x100
SEGMENTS = ("typeinfo", "impinfo", "impfiles", "ref", "guidhash", "guid",
            "namehash", "name", "string", "typedesc", "arraydesc", "custdata",
            "cdguids", "res0e", "res0f")


class TypeLibError(Exception):
    pass


class TypeLib:
    def __init__(self, data):
        self.data = data
        if len(data) < 0x54 or data[:4] != b"MSFT":
            raise TypeLibError("not a type library (no MSFT header)")
        header = self.ints(0, 21)
        varflags, ntypes = header[5], header[8]
        self.version = (header[6] & 0xFFFF, header[6] >> 16)
        pos = 0x54 + (4 if varflags & HELPDLLFLAG else 0)
        self.type_offsets = self.ints(pos, ntypes)
        pos += 4 * ntypes
        self.segments = {}
        for i, name in enumerate(SEGMENTS):
            offset, length, _, _ = self.ints(pos + 16 * i, 4)
            self.segments[name] = (offset, length)
        self.lib_name = self.name(header[14])
        self.lib_uuid = self.guid(header[2])

    def ints(self, pos, count):
        end = pos + 4 * count
        if pos < 0 or end > len(self.data):
            raise TypeLibError(f"read past the end at offset {pos:#x}")
        return list(struct.unpack_from(f"<{count}i", self.data, pos))

    def name(self, offset):
        if offset < 0:
            return ""
        base = self.segments["name"][0] + offset
        length = self.ints(base, 3)[2] & 0xFF
        return self.data[base + 12:base + 12 + length].decode("latin-1")

    def guid(self, offset):
        if offset < 0:
            return None
        base = self.segments["guid"][0] + offset
        return str(uuid.UUID(bytes_le=bytes(self.data[base:base + 16]))).upper()

    def types(self):
        table = self.segments["typeinfo"][0]
        for offset in self.type_offsets:
            info = self.ints(table + offset, 25)
            kind = TKINDS.get(info[0] & 0xF, f"kind{info[0] & 0xF}")
            yield {
                "kind": kind,
                "name": self.name(info[13]),
                "uuid": self.guid(info[11]),
                "members": list(self.functions(info[1], info[6] & 0xFFFF, info[6] >> 16))
                if kind in ("interface", "dispatch") else [],
                "constants": list(self.constants(info[1], info[6] & 0xFFFF, info[6] >> 16))
                if kind == "enum" else [],
            }

    def functions(self, memoffset, nfuncs, nvars):
        # The block is the length of the records, the records, then for each
        # element its member id, its name and the offset of its record.
        if nfuncs == 0:
            return
        infolen = self.ints(memoffset, 1)[0]
        records = memoffset + 4
        count = nfuncs + nvars
        ids = self.ints(records + infolen, count)
        names = self.ints(records + infolen + 4 * count, count)
        offsets = self.ints(records + infolen + 8 * count, count)
        for i in range(nfuncs):
            fkccic = self.ints(records + offsets[i] + 16, 1)[0]
            invkind = (fkccic >> 3) & 0xF
            yield INVKINDS.get(invkind, f"invoke{invkind}"), self.name(names[i]), ids[i]


    def constants(self, memoffset, nfuncs, nvars):
        # The variables follow the functions in the same block; an enum's
        # value is packed into the record (small non-negative numbers) or
        # kept in the custom-data segment as a variant type and its data.
        if nvars == 0:
            return
        infolen = self.ints(memoffset, 1)[0]
        records = memoffset + 4
        count = nfuncs + nvars
        names = self.ints(records + infolen + 4 * count, count)
        offsets = self.ints(records + infolen + 8 * count, count)
        for i in range(nfuncs, count):
            value = self.ints(records + offsets[i] + 16, 1)[0]
            if value < 0:
                value &= 0x3FFFFFF
            else:
                base = self.segments["custdata"][0] + value
                value = struct.unpack_from("<i", self.data, base + 2)[0]
            yield self.name(names[i]), value


def main():
    if len(sys.argv) != 2:
        print("usage: read_tlb.py <file.tlb>", file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        lib = TypeLib(f.read())
    print(f"library {lib.lib_name} {lib.lib_uuid} {lib.version[0]}.{lib.version[1]}")
    for t in lib.types():
        print(f"{t['kind']} {t['name']} {t['uuid']}")
        for invkind, name, memid in t["members"]:
            print(f"    {invkind} {name} {memid}")
        for name, value in t["constants"]:
            print(f"    const {name} = {value}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
