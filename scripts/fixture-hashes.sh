#!/usr/bin/env bash
# Prints one SHA-256 per output of a fixed set of fixtures made here, so that
# a change that must not alter pixels, replies or stored files can be shown
# to leave them identical: run it on both sides and compare the lists.
#
#   scripts/fixture-hashes.sh [BUILD_DIR]      (default: build)
#
# Pictures: a colour negative through the density route (full size, preview
# base, analysis), a black-and-white one, the classic inversion, and a
# typical edit (tone, colour, curves, crop and turn), a mask, heal and a frame
# each on the density positive. Store: orv-dispatch imports the negative and
# a positive, stores edits, exports both and writes its catalog; every file
# it leaves in the data folder and the exports are hashed, JSON files with the
# values that differ from run to run (ids, dates, the temporary folder)
# replaced by fixed marks.
set -euo pipefail

BUILD=$(cd "${1:-build}" && pwd)
for tool in orv-render orv-dispatch; do
  [ -x "$BUILD/$tool" ] || { echo "no $BUILD/$tool: build first" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/orv-fixture-hashes.XXXXXX)
# ORV_KEEP_FIXTURES=1 keeps the work folder (its path on standard error).
trap '[ -n "${ORV_KEEP_FIXTURES:-}" ] && echo "$WORK" >&2 || rm -rf "$WORK"' EXIT
export HOME=$WORK/home XDG_DATA_HOME=$WORK/home/.local/share XDG_CACHE_HOME=$WORK/home/.cache \
       XDG_STATE_HOME=$WORK/home/.local/state XDG_CONFIG_HOME=$WORK/home/.config XDG_RUNTIME_DIR=$WORK/runtime
export LC_ALL=C TZ=UTC
unset ORV_TEST_PANEL_ANSWER
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$WORK/in" "$WORK/out" "$HOME/export"
chmod 700 "$XDG_RUNTIME_DIR"

# The fixtures: PNG files written by hand, so they are the same bytes
# wherever this runs.
python3 - "$WORK/in" <<'PY'
import math, struct, sys, zlib

def png(path, w, h, depth, pixel):
    rows = bytearray()
    fmt = ">HHH" if depth == 16 else "BBB"
    for y in range(h):
        rows.append(0)
        for x in range(w):
            rows += struct.pack(fmt, *pixel(x, y))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        f.write(chunk(b"IEND", b""))

def scene(x, y, w, h):
    # A grey ramp across, colour patches down, a bright spot to heal.
    u, v = x / (w - 1), y / (h - 1)
    grey = 0.05 + 0.9 * u
    tint = (0.5 + 0.5 * math.sin(6.2832 * v), 0.5 + 0.5 * math.sin(6.2832 * v + 2.1), 0.5 + 0.5 * math.sin(6.2832 * v + 4.2))
    rgb = [grey * (0.6 + 0.4 * t) for t in tint]
    if (x - 0.3 * w) ** 2 + (y - 0.4 * h) ** 2 < 16:
        rgb = [0.98, 0.98, 0.98]
    return rgb

def negative(w, h, base, gamma):
    def pixel(x, y):
        s = scene(x, y, w, h)
        # Film border: clear base around the picture.
        if x < 12 or y < 12 or x >= w - 12 or y >= h - 12:
            s = [0.0, 0.0, 0.0]
        return tuple(int(65535 * b * 10 ** (-g * c)) for b, g, c in zip(base, gamma, s))
    return pixel

w, h = 480, 320
png(sys.argv[1] + "/negative.png", w, h, 16, negative(w, h, (0.86, 0.52, 0.31), (1.6, 1.7, 1.8)))
png(sys.argv[1] + "/bw.png", w, h, 16, negative(w, h, (0.8, 0.8, 0.8), (1.7, 1.7, 1.7)))
png(sys.argv[1] + "/positive.png", w, h, 8, lambda x, y: tuple(int(255 * c) for c in scene(x, y, w, h)))
PY

# ---- pictures -----------------------------------------------------------
NEG=$WORK/in/negative.png
TYPICAL='{"exposure":0.35,"contrast":18,"highlights":-25,"shadows":20,"saturation":12,"vibrance":10,
 "temperature":5900,"tint":6,"clarity":15,"sharpness":20,"vignette":-15,"grain":10,
 "cm0x":0,"cm0y":0.04,"cm1x":0.25,"cm1y":0.2,"cm2x":0.5,"cm2y":0.52,"cm3x":0.75,"cm3y":0.8,"cm4x":1,"cm4y":0.97,
 "cr0x":0,"cr0y":0,"cr1x":0.5,"cr1y":0.55,"cr2x":1,"cr2y":1,"hsl_orange_s":-20,"hsl_blue_l":10}'
MASKS='{"maskCount":2,"mask0type":0,"mask0cx":0.4,"mask0cy":0.45,"mask0rx":0.25,"mask0ry":0.3,"mask0feather":0.6,
 "mask0exposure":0.6,"mask0saturation":20,"mask1type":1,"mask1x0":0.5,"mask1y0":0,"mask1x1":0.5,"mask1y1":1,
 "mask1invert":1,"mask1temp":-30,"mask1contrast":15}'
HEAL='{"healCount":1,"heal0x":0.3,"heal0y":0.4,"heal0r":0.03}'
FRAME='{"frameStyle":1,"frameWidth":4,"frameColR":0.1,"frameColG":0.1,"frameColB":0.1,"frameRound":2}'

render() {  # name, input, orv-render options…
  local name=$1 input=$2
  shift 2
  "$BUILD/orv-render" "$input" "$@" -o "$WORK/out/$name.png" >/dev/null
}
"$BUILD/orv-render" "$NEG" --stock generic --analysis -o "$WORK/analysis.png" >"$WORK/out/density-analysis.json"
render density-full "$NEG" --stock generic
render density-preview "$NEG" --stock generic --max 300
render density-bw "$WORK/in/bw.png" --stock bw
render classic "$NEG" --stock color --max 400
render edit-typical "$NEG" --stock generic --edits "$TYPICAL" --crop '[0.05,0.06,0.9,0.85,1.5]' --rotate90 1
render edit-masks "$NEG" --stock generic --edits "$MASKS"
render edit-heal "$NEG" --stock generic --edits "$HEAL"
render edit-frame "$NEG" --stock generic --edits "$FRAME"

# ---- catalog and store round trip ---------------------------------------
dispatch() {  # messages (JSON lines) on standard input; answer of every panel: $1
  if [ -n "${1:-}" ]; then ORV_TEST_PANEL_ANSWER=$1 "$BUILD/orv-dispatch"; else "$BUILD/orv-dispatch"; fi
}
# One import after the other, so the catalog keeps one order; the input is
# held open a while after each, so the background vision analysis of the
# imported photo ends before the run does.
import() {  # callback id, path, mode
  { printf '{"action":"importForcePaths","callbackId":"%s","paths":["%s"],"modo":"%s"}\n' "$1" "$2" "$3"; sleep 3; } |
    dispatch >>"$WORK/import.jsonl"
}
import n "$NEG" neg
import p "$WORK/in/positive.png" pos
CATALOG=$XDG_DATA_HOME/Orvane/catalog.json
python3 - "$CATALOG" "$TYPICAL" "$FRAME" >"$WORK/edits.jsonl" <<'PY'
import json, sys
photos = json.load(open(sys.argv[1]))["photos"]
typical, frame = json.loads(sys.argv[2]), json.loads(sys.argv[3])
def send(cb, action, **kw):
    print(json.dumps(dict(action=action, callbackId=cb, **kw)))
ids = []
for n, p in enumerate(sorted(photos, key=lambda p: p["path"])):
    ids.append(p["id"])
    edits = dict(typical, **frame) if n == 0 else typical
    send(f"e{n}", "updatePhotoMeta", photoId=p["id"], field="edits", value=json.dumps(edits, sort_keys=True))
    send(f"c{n}", "updatePhotoMeta", photoId=p["id"], field="crop", value="[0.05,0.05,0.9,0.9,0]")
    send(f"s{n}", "updatePhotoMeta", photoId=p["id"], field="filmStock", value="generic")
send("x", "exportBatch", photoIds=ids, nameMode="custom", namePrefix="Fixture")
send("w", "saveCatalog")
PY
dispatch "$HOME/export" <"$WORK/edits.jsonl" >"$WORK/edits-out.jsonl"
printf '{"action":"getCatalog","callbackId":"g"}\n' | dispatch >"$WORK/reload.jsonl"

# Every picture, stored file, export and reply, with the run's own values
# replaced in names and JSON text (photo ids by the photo's place in path
# order, other ids by order of appearance, dates and times, the work folder) and in
# pictures the embedded colour profile's date of making and its ID, which
# follows from it; PNG pixels are hashed uncompressed.
python3 - "$WORK" "$XDG_DATA_HOME/Orvane" "$HOME/export" <<'PY'
import hashlib, json, os, re, sys, zlib
work, data, export = sys.argv[1:4]
pictures = os.path.join(work, "out")
UUID = re.compile(r"[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}")
photos = json.load(open(os.path.join(data, "catalog.json")))["photos"]
ids = {p["id"].upper(): f"<photo{n}>" for n, p in enumerate(sorted(photos, key=lambda p: p["path"]))}
def mark(text):
    text = text.replace(work, "<work>")
    text = UUID.sub(lambda m: ids.setdefault(m.group(0).upper(), f"<id{len(ids)}>"), text)
    text = re.sub(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:?\d\d)?", "<time>", text)
    text = re.sub(r"\b\d{4}-\d\d-\d\d\b", "<date>", text)
    # A thumbnail's address carries its version for this run only.
    text = re.sub(r"\?v=[0-9A-Za-z-]+", "?v=<version>", text)
    return text
def digest(data):
    return hashlib.sha256(data).hexdigest()
def blank_profile(icc):
    icc = bytearray(icc)
    icc[24:36] = bytes(12)  # date and time of making
    icc[84:100] = bytes(16)  # profile ID
    return bytes(icc)
def png_body(raw):
    out, idat, i = [raw[:8]], b"", 8
    while i < len(raw):
        n = int.from_bytes(raw[i:i + 4], "big")
        kind, data = raw[i + 4:i + 8], raw[i + 8:i + 8 + n]
        if kind == b"iCCP":
            name, rest = data.split(b"\0", 1)
            data = name + b"\0" + blank_profile(zlib.decompress(rest[1:]))
        if kind == b"IDAT":
            idat += data
        else:
            out.append(kind + data)
        i += 12 + n
    out.append(b"IDAT" + zlib.decompress(idat))
    return b"".join(out)
def jpeg_body(raw):
    raw, i = bytearray(raw), 2
    while i + 4 <= len(raw) and raw[i] == 0xFF and raw[i + 1] not in (0xDA, 0xD9):
        n = int.from_bytes(raw[i + 2:i + 4], "big")
        seg = i + 4
        if raw[i + 1] == 0xE2 and raw[seg:seg + 12] == b"ICC_PROFILE\0" and raw[seg + 12] == 1:
            start = seg + 14
            raw[start:start + 100] = blank_profile(raw[start:start + 100])
        i += 2 + n
    return bytes(raw)
def content(path):
    raw = open(path, "rb").read()
    if raw.startswith(b"\x89PNG"):
        return png_body(raw), " (profile date blanked)"
    if raw.startswith(b"\xff\xd8"):
        return jpeg_body(raw), " (profile date blanked)"
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw, ""
    if not text.lstrip().startswith(("{", "[")):
        return raw, ""
    return mark(text).encode(), " (normalised)"
rows = []
for label, root in (("picture", pictures), ("stored", data), ("export", export)):
    for dirpath, _, files in os.walk(root):
        for f in files:
            if f.endswith(".lock"):
                continue
            full = os.path.join(dirpath, f)
            body, note = content(full)
            rows.append((label + " " + mark(os.path.relpath(full, root)), digest(body), note))
for name in ("import", "edits-out", "reload"):
    replies = sorted(mark(l) for l in open(os.path.join(work, name + ".jsonl")) if '"callbackId"' in l)
    rows.append((f"replies {name}", digest("".join(replies).encode()), " (normalised)"))
for label, h, note in sorted(rows):
    print(f"{h}  {label}{note}")
PY
