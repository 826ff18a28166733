"""Decodes the PNG files that vortan writes (8-bit RGB, no interlacing) with zlib only."""
import struct
import zlib


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read(path):
    """{'width', 'height', 'depth', 'colour', 'interlace', 'text': {key: value}, 'trns': bytes,
    'chunks': [type, ...], 'rows': [[(r, g, b), ...], ...]} of an RGB PNG file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file: %s" % path)
    pos, idat, out = 8, b"", {"text": {}, "chunks": [], "trns": None}
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        crc = struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])[0]
        if zlib.crc32(kind + body) != crc:
            raise ValueError("bad CRC in chunk %s" % kind)
        kind = kind.decode()
        out["chunks"].append(kind)
        if kind == "IHDR":
            w, h, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            out.update(width=w, height=h, depth=depth, colour=colour, interlace=interlace)
        elif kind == "tEXt":
            key, value = body.split(b"\0", 1)
            out["text"][key.decode()] = value.decode("latin-1")
        elif kind == "zTXt":
            key, rest = body.split(b"\0", 1)
            out["text"][key.decode()] = zlib.decompress(rest[1:]).decode("latin-1")
        elif kind == "tRNS":
            out["trns"] = body
        elif kind == "IDAT":
            idat += body
        pos += 12 + n
    if out["depth"] != 8 or out["colour"] != 2 or out["interlace"] != 0:
        raise ValueError("not 8-bit RGB without interlacing")
    raw, w, h, stride = zlib.decompress(idat), out["width"], out["height"], 3 * out["width"]
    rows, prev = [], bytearray(stride)
    for y in range(h):
        filt, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b, c = prev[i], prev[i - 3] if i >= 3 else 0
            pred = (0, a, b, (a + b) // 2, _paeth(a, b, c))[filt]
            line[i] = (line[i] + pred) & 0xFF
        rows.append([tuple(line[3 * x:3 * x + 3]) for x in range(w)])
        prev = line
    out["rows"] = rows
    return out
