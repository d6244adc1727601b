#!/usr/bin/env python3
"""Turns a TF.js graph model (model.json + weights .bin) into a frozen
TensorFlow GraphDef: every weight becomes the value of its Const node, and
float16-quantised weights are widened back to float32. Standard library only;
the protobuf wire format is written by hand.

usage: tfjs_to_graphdef.py MODEL.json OUT.pb
"""
import base64
import json
import os
import struct
import sys

DTYPES = {"DT_FLOAT": 1, "DT_DOUBLE": 2, "DT_INT32": 3, "DT_UINT8": 4, "DT_STRING": 7,
          "DT_INT64": 9, "DT_BOOL": 10, "DT_HALF": 19}
NUMPY_TO_DT = {"float32": "DT_FLOAT", "int32": "DT_INT32", "bool": "DT_BOOL"}


def varint(n):
    if n < 0:
        n += 1 << 64
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def field_varint(num, n):
    return varint(num << 3) + varint(n)


def field_bytes(num, data):
    return varint((num << 3) | 2) + varint(len(data)) + data


def field_float(num, x):
    return varint((num << 3) | 5) + struct.pack("<f", x)


def shape_proto(shape):
    if shape.get("unknownRank"):
        return field_varint(3, 1)
    return b"".join(field_bytes(2, field_varint(1, int(d.get("size", 0)))) for d in shape.get("dim", []))


def list_proto(lst):
    out = b""
    for s in lst.get("s", []):
        out += field_bytes(2, base64.b64decode(s))
    for i in lst.get("i", []):
        out += field_varint(3, int(i))
    for f in lst.get("f", []):
        out += field_float(4, float(f))
    for b in lst.get("b", []):
        out += field_varint(5, 1 if b else 0)
    for t in lst.get("type", []):
        out += field_varint(6, DTYPES[t])
    for sh in lst.get("shape", []):
        out += field_bytes(7, shape_proto(sh))
    return out


def tensor_proto(dtype, shape_dims, content):
    out = field_varint(1, DTYPES[dtype])
    out += field_bytes(2, b"".join(field_bytes(2, field_varint(1, d)) for d in shape_dims))
    out += field_bytes(4, content)
    return out


def attr_value(v):
    if "list" in v:
        return field_bytes(1, list_proto(v["list"]))
    if "s" in v:
        return field_bytes(2, base64.b64decode(v["s"]))
    if "i" in v:
        return field_varint(3, int(v["i"]))
    if "f" in v:
        return field_float(4, float(v["f"]))
    if "b" in v:
        return field_varint(5, 1 if v["b"] else 0)
    if "type" in v:
        return field_varint(6, DTYPES[v["type"]])
    if "shape" in v:
        return field_bytes(7, shape_proto(v["shape"]))
    raise ValueError("unsupported attribute %r" % (v,))


def read_weights(model, folder):
    weights = {}
    for group in model["weightsManifest"]:
        blob = b"".join(open(os.path.join(folder, p), "rb").read() for p in group["paths"])
        pos = 0
        for w in group["weights"]:
            count = 1
            for d in w["shape"]:
                count *= d
            q = w.get("quantization")
            if q:
                if q["dtype"] != "float16":
                    raise ValueError("unsupported quantisation %s of %s" % (q["dtype"], w["name"]))
                raw = blob[pos:pos + 2 * count]
                pos += 2 * count
                content = struct.pack("<%df" % count, *struct.unpack("<%de" % count, raw))
            else:
                size = 1 if w["dtype"] == "bool" else 4
                content = blob[pos:pos + size * count]
                pos += size * count
            weights[w["name"]] = (NUMPY_TO_DT[w["dtype"]], w["shape"], content)
    return weights


def node_proto(node, weights):
    out = field_bytes(1, node["name"].encode())
    out += field_bytes(2, node["op"].encode())
    for i in node.get("input", []):
        out += field_bytes(3, i.encode())
    attrs = dict(node.get("attr", {}))
    if node["op"] == "Const":
        if node["name"] not in weights:
            raise ValueError("no weights for constant %s" % node["name"])
        dtype, shape, content = weights[node["name"]]
        attrs.pop("value", None)
        entry = field_bytes(1, b"value") + field_bytes(2, field_bytes(8, tensor_proto(dtype, shape, content)))
        out += field_bytes(5, entry)
        attrs["dtype"] = {"type": dtype}
    for key in sorted(attrs):
        out += field_bytes(5, field_bytes(1, key.encode()) + field_bytes(2, attr_value(attrs[key])))
    return out


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    model = json.load(open(argv[1]))
    weights = read_weights(model, os.path.dirname(os.path.abspath(argv[1])))
    graph = b"".join(field_bytes(1, node_proto(n, weights)) for n in model["modelTopology"]["node"])
    producer = int(model["modelTopology"].get("versions", {}).get("producer", 0))
    graph += field_bytes(4, field_varint(1, producer))
    tmp = argv[2] + ".part"
    os.makedirs(os.path.dirname(os.path.abspath(argv[2])), exist_ok=True)
    with open(tmp, "wb") as f:
        f.write(graph)
    os.replace(tmp, argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
