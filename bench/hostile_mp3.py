#!/usr/bin/env python3
"""Hostile inputs for the MP3 restoration, each of a given size.

  hostile_mp3.py KIND SIZE OUT [REAL]

KIND is one of:
  bomb       an ID3v2.3 tag of compressed frames, each 16 KB of zlib that
             inflates to 16 MiB with no LF, four LFs after the stream (two
             of them with a CR), before the audio of REAL, then left-alone
             damage;
  ambiguous  REAL (a 320 kbit/s MP3, undamaged) with 4 bytes of the main
             data of every frame set to CR LF and LF tokens, then left-alone
             damage;
  headers    frame headers with CR LF and LF among them, every 24 bytes;
  dense      CR LF, LF and 0xFF, over and over.
The damage is that of unix2dos: a CR before every LF that has none.
"""
import random
import struct
import sys
import zlib


def left_alone_fast(data):
    # unix2dos: every LF gets a CR, then the CR CR LF of an existing CR LF
    # goes back to CR LF.
    return data.replace(b"\n", b"\r\n").replace(b"\r\r\n", b"\r\n")


def syncsafe(v):
    return bytes([(v >> 21) & 0x7F, (v >> 14) & 0x7F, (v >> 7) & 0x7F, v & 0x7F])


def bomb(size, real):
    inflated = 16 << 20
    stream = zlib.compress(bytes(inflated), 9)
    body = struct.pack(">I", inflated) + stream + b"\r\n\n\r\n\n"
    frame = b"PRIV" + struct.pack(">I", len(body)) + b"\x00\x80" + body
    # The tag, then the audio of REAL (damaged alike) to the size asked for.
    audio = left_alone_fast(open(real, "rb").read())
    room = size - min(len(audio), max(64 << 10, size // 16))
    count = max(1, (room - 10) // len(left_alone_fast(frame)))
    while True:
        frames = frame * count
        data = left_alone_fast(b"ID3\x03\x00\x00" + syncsafe(len(frames)) + frames)
        if len(data) <= room or count == 1:
            break
        count -= 1
    return (data + audio)[:size]


def frame_length(h):
    # MPEG-1 layer III only (what lame writes at 44.1 kHz).
    rates = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0]
    srates = [44100, 48000, 32000, 0]
    bitrate = rates[h[2] >> 4] * 1000
    sr = srates[(h[2] >> 2) & 3]
    if bitrate == 0 or sr == 0:
        return 0
    return 144 * bitrate // sr + ((h[2] >> 1) & 1)


def ambiguous(real, size):
    data = bytearray(open(real, "rb").read())
    rng = random.Random(7)
    tokens = [b"\r\n\r\n", b"\n\n\n\n", b"\r\n\n\n", b"\n\r\n\n", b"\n\n\r\n", b"\r\n\n\n"]
    pos = 0
    # Past an ID3v2 tag, if any.
    if data[:3] == b"ID3":
        s = data[6:10]
        pos = 10 + ((s[0] << 21) | (s[1] << 14) | (s[2] << 7) | s[3])
    while pos + 4 < len(data):
        if data[pos] != 0xFF or (data[pos + 1] & 0xE0) != 0xE0:
            pos += 1
            continue
        n = frame_length(data[pos:pos + 4])
        if n < 200:
            pos += 1
            continue
        at = pos + 4 + 32 + rng.randrange(n - 4 - 32 - 8)
        data[at:at + 4] = rng.choice(tokens)
        pos += n
    out = left_alone_fast(bytes(data))
    return out[:size]


def headers(size):
    unit = b"\xff\xfb\x90\x40\r\na\n" + b"0123456789abcdef"
    return (unit * (size // len(unit) + 1))[:size]


def dense(size):
    return (b"\r\n\n\xff" * (size // 4 + 1))[:size]


def main():
    kind, size, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if kind == "bomb":
        data = bomb(size, sys.argv[4])
    elif kind == "ambiguous":
        data = ambiguous(sys.argv[4], size)
    elif kind == "headers":
        data = headers(size)
    elif kind == "dense":
        data = dense(size)
    else:
        sys.exit("unknown kind " + kind)
    open(out, "wb").write(data)


if __name__ == "__main__":
    main()
