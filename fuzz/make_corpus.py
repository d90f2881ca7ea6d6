#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a small well-formed file of the kind the target reads, so that the
fuzzer starts from the formats (docs/formats.md) instead of from nothing.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def word(value):
    return struct.pack("<i", value)


def record(text):
    return word(len(text)) + text + b"\0"


def text_record(pairs):
    return b"@BEGIN\n" + b"".join(k + b"=" + v + b"\n" for k, v in sorted(pairs.items())) + b"@END\n"


def database(texts, deleted=()):
    """A key/value database file with sets 1..len(texts), pointer tiles chained as
    they are appended, less the deleted numbers."""
    tiles = (max(len(texts), 1) + 126) // 127
    body = bytearray(word(len(texts)) + bytes(512))
    tile_offsets = [4]
    for _ in range(1, tiles):
        offset = len(body)
        body[tile_offsets[-1] + 508:tile_offsets[-1] + 512] = word(offset)
        tile_offsets.append(offset)
        body += bytes(512)
    for n, text in enumerate(texts, start=1):
        offset = len(body)
        body += record(text)
        if n not in deleted:
            slot = tile_offsets[(n - 1) // 127] + 4 * ((n - 1) % 127)
            body[slot:slot + 4] = word(offset)
    return bytes(body)


def index(sets):
    """An index file over sets [(components, key2)], as a full build writes it."""
    comp, key2 = {}, {}
    for n, (components, k2) in enumerate(sets, start=1):
        if k2 == 0:
            continue
        for c in components:
            comp.setdefault(c, []).append((n, min(len(components), 255)))
        key2.setdefault(k2, []).append(n)
    header = word(len(sets)) + word(len(comp)) + word(len(key2))
    position = 36 + 8 * (len(comp) + len(key2))
    directory, lists = b"", b""
    for key in sorted(comp):
        directory += word(key) + word(position + len(lists))
        lists += word(len(comp[key])) + b"".join(word(n) + bytes([c]) for n, c in comp[key])
    for key in sorted(key2):
        directory += word(key) + word(position + len(lists))
        lists += word(len(key2[key])) + b"".join(word(n) for n in key2[key])
    return header + directory + bytes(24) + lists


def uuencode(data):
    def enc(v):
        return bytes([32 + (v & 0x3F)])
    out, start = b"", 0
    while True:  # full lines, the rest, then the closing line of length 0
        chunk = data[start:start + 45]
        padded = chunk + b"\0\0"
        line = enc(len(chunk))
        for i in range(0, len(chunk), 3):
            b0, b1, b2 = padded[i], padded[i + 1], padded[i + 2]
            line += enc(b0 >> 2) + enc(((b0 & 3) << 4) | (b1 >> 4)) + enc(((b1 & 15) << 2) | (b2 >> 6)) + enc(b2)
        out += line + b"\n"
        if not chunk:
            return out
        start += 45


def tea_encrypt(plain, key):
    k = struct.unpack("<4I", key)
    data = plain + bytes(-len(plain) % 16)
    out = b""
    for i in range(0, len(data), 8):
        y, z = struct.unpack("<2I", data[i:i + 8])
        total = 0
        for _ in range(32):
            total = (total + 0x9E3779B9) & 0xFFFFFFFF
            y = (y + ((((z << 4) + k[0]) ^ (z + total) ^ ((z >> 5) + k[1])) & 0xFFFFFFFF)) & 0xFFFFFFFF
            z = (z + ((((y << 4) + k[2]) ^ (y + total) ^ ((y >> 5) + k[3])) & 0xFFFFFFFF)) & 0xFFFFFFFF
        out += struct.pack("<2I", y, z)
    return uuencode(out)


PARAMETER_SET = text_record({b"SETNUM": b"12", b"LOCATION": b"0", b"EQID": b"4", b"COUNT": b"2", b"C1": b"1021",
                             b"C2": b"17", b"DateD": b"3", b"DateM": b"11", b"DateY": b"2004", b"VOSK": b"-7",
                             b"AutoSelect": b"true", b"Comment": b"first\x1fsecond", b"A12": b"0.25"})

EQUATION_SET = text_record({b"C1": b"17", b"COUNT": b"1", b"EQID": b"4", b"A": b"1.5", b"B": b"-2.0", b"Tmin": b"250",
                            b"Tmax": b"400", b"Pmin": b"1e5", b"Pmax": b"2e6", b"DateD": b"7", b"DateM": b"3",
                            b"DateY": b"2006", b"User": b"kr", b"Source": b"Handbook 1990", b"strNote": b"fit",
                            b"Kij": b"0.125", b"Comment": b"first\x1fsecond", b"AUTOSELECT": b"true"})

def frame(payload):
    return word(len(payload)) + payload


def wide(text):
    return word(len(text)) + text.encode("utf-16-le")


# The VOSK interface's id as a create request carries it: two words, then 8 bytes.
VOSK_IID = struct.pack("<IHH", 0x6E2D9B41, 0x8F3A, 0x4B19) + bytes([0xB5, 0xD2, 0x0A, 0x9E, 0x47, 0xC6, 0xF3, 0x18])


def call(method, arguments=b""):
    return frame(b"\x02" + word(method) + arguments)


SEEDS = {
    "record": {
        "small": record(text_record({b"N": b"1"})),
        "parameter": record(PARAMETER_SET),
        "short": word(40) + b"@BEGIN\nN=",
        "wrong_size": word(4) + b"abcd\0",
        "at_words": b"@BEGIN\n@SETNUM 5\nA=\n=B\nno_equals\n@END\nafter=1\n",
        "equation": record(EQUATION_SET),
    },
    "database": {
        "empty": database([]),
        "three": database([text_record({b"N": b"%d" % n}) for n in range(1, 4)], deleted={2}),
        "two_tiles": database([text_record({b"N": b"%d" % n}) for n in range(1, 130)], deleted={5, 128}),
        "parameter": database([PARAMETER_SET]),
    },
    "index": {
        "sample": index([([7, 7, 9], 100), ([9], 0), ([9, 3], 200)]),
        "header_only": index([]),
        "many": index([([n, n + 1, 1000], n % 5 + 1) for n in range(1, 40)]),
    },
    "uucode": {
        "short_line": uuencode(b"Quelbar"),
        "full_line": uuencode(bytes(range(90))),
        "cipher": tea_encrypt(b"a secret text", bytes(range(1, 17))),
        "crlf": uuencode(b"line ends").replace(b"\n", b"\r\n"),
    },
    "config": {
        "system_file": b"@ZYRPTH\n@ZYRPTH=/srv/zyr/public\r\n@ZYRPRV=~/zyr\n@ZYRTRC=ON\nnoequals\n",
        "ini": b"ZYRCFGReplacement]ZYRSCR\n\xef\xbb\xbf; comment\n[ other ]\nZYRSCR=x\n[ZYRCFGReplacement]\n"
               b"  ZYRSCR = \"/tmp/scratch\"  \nZYRPTH='q'\n",
        "key_file": b"ZYRConfig2004\nZYRConfig2004=1\r\nPath=/opt/zyr\n=empty name\nno value\n",
    },
    "localserver": {
        "session": frame(b"\x01" + VOSK_IID) + call(8, word(41)) + call(19) + call(7),
        "bad_arguments": frame(b"\x01" + VOSK_IID) + call(8, b"\x01") + call(8, word(-1) + b"tail"),
        "unknown_interface": frame(b"\x01" + bytes(16)) + call(19),
        "replies": frame(word(0) + word(42) + wide("closed xx")) + frame(word(0) + wide("ready")) + frame(b"\x80"),
        "long_claim": word(0x100000) + b"\x02" + word(19),
    },
    "cmdline": {
        "quoted_program": b"\"C:\\Program Files\\ZYR\\setup.exe\" /S -dir \"a b\" c",
        "backslashes": b"prog a\\\\\\\"b \"c\\\\\" d\\e \"\"\"x\"\"\"",
        "blanks": b"  \t prog\t\"\"  last",
    },
}


def main():
    for target, seeds in SEEDS.items():
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
