#!/usr/bin/env python3
"""Writes the C++ source that holds the grease-pencil artwork as one JSON text.

    embed_pencil_marks.py <folder with <kind>-<version>.png> <out.cpp>

The text is an object of the five kinds in drawing order; each holds "v", the
list of its versions, each {"w": width, "h": height, "png": Base64 of the file}.
"""
import base64
import json
import os
import struct
import sys

KINDS = ["esquinas", "circulo", "rayado", "cruz", "punto"]


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise SystemExit("not a PNG")
    return struct.unpack(">II", data[16:24])


def main():
    folder, out = sys.argv[1], sys.argv[2]
    root = {}
    for kind in KINDS:
        versions = []
        v = 0
        while os.path.exists(os.path.join(folder, f"{kind}-{v}.png")):
            with open(os.path.join(folder, f"{kind}-{v}.png"), "rb") as f:
                data = f.read()
            w, h = png_size(data)
            versions.append({"w": w, "h": h, "png": base64.b64encode(data).decode("ascii")})
            v += 1
        if not versions:
            raise SystemExit(f"no artwork for {kind}")
        root[kind] = {"v": versions}
    text = json.dumps(root, separators=(",", ":"))
    # Split into literals well under the compilers' limit for one literal.
    chunks = [text[i:i + 16000] for i in range(0, len(text), 16000)]
    body = "\n".join(f'    R"orvmarks({c})orvmarks"' for c in chunks)
    source = (
        "// Generated from output/pencil/*.png by tools/marks/embed_pencil_marks.py.\n"
        '#include "output/PencilMarks.h"\n\n'
        "namespace orv::output {\n\n"
        "const char kMarcasLapizJSON[] =\n" + body + ";\n\n"
        "std::string_view marcasLapizJSON() { return {kMarcasLapizJSON, sizeof kMarcasLapizJSON - 1}; }\n\n"
        "}  // namespace orv::output\n"
    )
    tmp = out + ".tmp"
    with open(tmp, "w") as f:
        f.write(source)
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
