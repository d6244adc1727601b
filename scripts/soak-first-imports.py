#!/usr/bin/env python3
"""Fresh orv-dispatch processes, each given four drops at once of folders of
JPEGs that carry XMP as its first action: how many end without a crash and
with every reply. A manual run (minutes); the tests run a few of the same.

    python3 scripts/soak-first-imports.py [RUNS] [BUILD_DIR] [FILES_EACH]

RUNS defaults to 200, BUILD_DIR to build, FILES_EACH (per drop) to 3. Load the machine meanwhile (for
example one `yes > /dev/null` per core) to see the figure a busy machine gives.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

DROPS = 4
FILES_EACH = int(sys.argv[3]) if len(sys.argv) > 3 else 3


def xmp_packet(n):
    ns = f"http://example.org/orvane-soak/scan{n}/1.0/"
    return (f'<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>\n'
            f'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
            f'<rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmlns:scan{n}="{ns}" '
            f'xmp:CreatorTool="Film scanner" scan{n}:Frame="{n}"/></rdf:RDF></x:xmpmeta>\n'
            f'<?xpacket end="w"?>').encode("utf-8")


def with_xmp(jpeg, n):
    body = b"http://ns.adobe.com/xap/1.0/\0" + xmp_packet(n)
    length = len(body) + 2
    return jpeg[:2] + b"\xff\xe1" + bytes([length >> 8, length & 0xFF]) + body + jpeg[2:]


def one_run(dispatch, base, run, work):
    home = os.path.join(work, f"home{run}")
    os.makedirs(home)
    env = dict(os.environ, HOME=home)
    for var, sub in (("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
                     ("XDG_CACHE_HOME", ".cache"), ("XDG_STATE_HOME", ".local/state")):
        env[var] = os.path.join(home, sub)
    folders = []
    for i in range(DROPS):
        folder = os.path.join(home, f"roll{i}")
        os.makedirs(folder)
        for j in range(FILES_EACH):
            n = i * FILES_EACH + j
            with open(os.path.join(folder, f"scan{n}.jpg"), "wb") as f:
                f.write(with_xmp(base, n))
        folders.append(folder)
    p = subprocess.Popen([dispatch], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    for i, folder in enumerate(folders):
        p.stdin.write((json.dumps({"callbackId": f"drop{i}", "action": "importDroppedPaths",
                                   "paths": [folder], "modo": "pos"}) + "\n").encode())
    p.stdin.flush()
    imported = {}
    for line in p.stdout:
        try:
            msg = json.loads(line)
        except ValueError:
            continue
        cid = msg.get("callbackId", "")
        if cid.startswith("drop") and isinstance(msg.get("reply"), dict):
            imported[cid] = len(msg["reply"].get("files", []))
            if len(imported) == DROPS:
                break
    try:
        p.stdin.close()
    except BrokenPipeError:
        pass
    p.stdout.read()
    rc = p.wait(timeout=300)
    shutil.rmtree(home, ignore_errors=True)
    return rc, imported


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    build = sys.argv[2] if len(sys.argv) > 2 else "build"
    dispatch = os.path.join(build, "orv-dispatch")
    faces = os.path.join(build, "testdata", "dlib-faces")
    base = min((os.path.join(faces, f) for f in os.listdir(faces) if f.endswith(".jpg")), key=os.path.getsize)
    with open(base, "rb") as f:
        jpeg = f.read()
    crashes, lost = 0, 0
    with tempfile.TemporaryDirectory() as work:
        for run in range(runs):
            rc, imported = one_run(dispatch, jpeg, run, work)
            whole = len(imported) == DROPS and all(v == FILES_EACH for v in imported.values())
            if rc < 0 or rc >= 128:
                crashes += 1
                name = signal.Signals(-rc).name if rc < 0 else str(rc)
                print(f"run {run}: ended by {name}, replies {len(imported)} of {DROPS}", flush=True)
            elif not whole:
                lost += 1
                print(f"run {run}: exit {rc}, replies {imported}", flush=True)
    print(f"{runs} fresh processes x {DROPS} drops at once: {crashes} crashed, {lost} lost a reply or a photo")
    return 1 if crashes or lost else 0


if __name__ == "__main__":
    sys.exit(main())
