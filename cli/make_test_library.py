#!/usr/bin/env python3
"""Makes a small library for the tests of the tool's library mode.

make_test_library.py ROOT WORK COUNT makes about COUNT files under ROOT, in
nested folders: MP3s (a few lame encodes of one second of sox noise, each
under its own title), PNG and JPEG pictures, texts, unknown binaries and
empty files, each healthy or damaged by a conversion that left existing CR LF
alone or one that doubled them; plus a FIFO and a symbolic link, which a walk
skips. WORK holds the encoder's files. It prints, in the order a walk takes
them (names sorted within each folder, each subfolder in its place), one line
per regular file: its path, a tab, and what it is ("mp3 left", "text
healthy", ...).
"""
import os
import random
import re
import struct
import subprocess
import sys
import zlib

root, work, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(22)


def left_alone(data):
    return re.sub(rb"(?<!\r)\n", b"\r\n", data)


def doubled(data):
    return data.replace(b"\n", b"\r\n")


subprocess.run(["sox", "-R", "-n", "-r", "44100", "-c", "2", os.path.join(work, "soroll.wav"),
                "synth", "1", "whitenoise", "vol", "0.6"], check=True, stderr=subprocess.DEVNULL)
encodes = []
for i in range(4):
    out = os.path.join(work, "base%d.mp3" % i)
    subprocess.run(["lame", "--quiet", "--add-id3v2", "--tt", "pista\n%d" % i,
                    os.path.join(work, "soroll.wav"), out], check=True)
    encodes.append(open(out, "rb").read())


def png(seed):
    r = random.Random(seed)
    raw = b"".join(b"\0" + bytes(r.randrange(256) for _ in range(48)) for _ in range(16))
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def jpeg(seed):
    r = random.Random(seed)
    ppm = os.path.join(work, "foto.ppm")
    with open(ppm, "wb") as f:
        f.write(b"P6 24 24 255\n" + bytes(r.randrange(256) for _ in range(24 * 24 * 3)))
    return subprocess.run(["cjpeg", "-quality", "90", ppm], check=True,
                          stdout=subprocess.PIPE).stdout


def text(seed):
    r = random.Random(seed)
    return "".join("línia %d de la cançó %d\n" % (i, r.randrange(1000))
                   for i in range(r.randrange(5, 60))).encode()


made = {}
kinds = ["mp3"] * 6 + ["png", "jpeg", "text", "bin", "empty"]
n = 0
folder_count = 0
while n < count:
    folder = os.path.join(root, "artista%02d" % (folder_count // 5), "disc%d" % (folder_count % 5))
    folder_count += 1
    os.makedirs(folder, exist_ok=True)
    for j in range(rng.randrange(6, 14)):
        kind = rng.choice(kinds)
        state = rng.choice(["healthy", "left", "doubled"])
        seed = rng.randrange(1 << 30)
        if kind == "mp3":
            data, name = encodes[seed % 4], "pista%02d.mp3" % j
            if j % 7 == 3:
                name = "cançó%02d.MP3" % j
        elif kind == "png":
            data, name = png(seed), "portada%02d.png" % j
        elif kind == "jpeg":
            data, name = jpeg(seed), "foto%02d.jpg" % j
        elif kind == "text":
            data, name = text(seed), ("LLEGEIX%02d" % j if j % 2 else "notes%02d.txt" % j)
        elif kind == "bin":
            data, name, state = bytes(rng.randrange(256) for _ in range(3000)), "dades%02d.dat" % j, "healthy"
        else:
            data, name, state = b"", "buit%02d.cue" % j, "healthy"
        if state == "left":
            data = left_alone(data)
        elif state == "doubled":
            data = doubled(data)
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        made[path] = "%s %s" % (kind, state)
        n += 1
    if folder_count == 3:
        os.mkfifo(os.path.join(folder, "canal"))
        os.symlink("../disc0", os.path.join(folder, "enllaç"))


def walk(folder):
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.islink(path):
            continue
        if os.path.isdir(path):
            walk(path)
        elif path in made:
            print("%s\t%s" % (path, made[path]))


walk(root)
