# Independent reader for the EXIF tests: walks a JPEG's segments and its EXIF directories
# with nothing but the standard library, and prints what it found, one fact a line.
import struct
import sys

data = open(sys.argv[1], 'rb').read()
assert data[:2] == b'\xff\xd8', 'no SOI'
pos = 2
app1 = None
order = []
while pos + 4 <= len(data) and data[pos] == 0xFF and data[pos + 1] != 0xDA:
    code = data[pos + 1]
    n, = struct.unpack('>H', data[pos + 2:pos + 4])
    assert n >= 2 and pos + 2 + n <= len(data), 'segment length'
    order.append('%02X' % code)
    if code == 0xE1 and data[pos + 4:pos + 10] == b'Exif\0\0' and app1 is None:
        app1 = data[pos + 10:pos + 2 + n]
    pos += 2 + n
print('segments', ' '.join(order))
assert data.rstrip(b'\0')[-2:] == b'\xff\xd9', 'no EOI'
if app1 is None:
    print('exif none')
    sys.exit(0)
e = '<' if app1[:2] == b'II' else '>'
assert struct.unpack(e + 'H', app1[2:4])[0] == 42


def ifd(off):
    count, = struct.unpack(e + 'H', app1[off:off + 2])
    tags = {}
    for i in range(count):
        tag, typ, cnt, val = struct.unpack(e + 'HHII', app1[off + 2 + 12 * i:off + 14 + 12 * i])
        raw = app1[off + 10 + 12 * i:off + 14 + 12 * i]
        tags[tag] = (typ, cnt, val, raw)
    link, = struct.unpack(e + 'I', app1[off + 2 + 12 * count:off + 6 + 12 * count])
    return tags, link


def short(t):
    return struct.unpack(e + 'H', t[3][:2])[0]


def value(t):
    return short(t) if t[0] == 3 else t[2]


def rational(t):
    return struct.unpack(e + 'II', app1[t[2]:t[2] + 8])


zeroth, link = ifd(8)
print('orientation', short(zeroth[0x0112]) if 0x0112 in zeroth else '-')
if 0x0131 in zeroth:
    t = zeroth[0x0131]
    print('software', app1[t[2]:t[2] + t[1]].split(b'\0')[0].decode())
if 0x011A in zeroth:
    print('resolution', '%d/%d' % rational(zeroth[0x011A]), '%d/%d' % rational(zeroth[0x011B]))
exif, _ = ifd(zeroth[0x8769][2])
print('pixels', value(exif[0xA002]), value(exif[0xA003]))
print('makernote', 'yes' if 0x927C in exif else 'no')
print('first', 'linked' if link else 'cut')
if link:
    first, _ = ifd(link)
    off, n = first[0x0201][2], first[0x0202][2]
    thumb = app1[off:off + n]
    assert off + n <= len(app1), 'thumbnail outside'
    print('thumbnail', n, thumb[:2].hex(), thumb[-2:].hex())
