#!/usr/bin/env python3
"""Turns a TF.js graph model (model.json + weights .bin) into a frozen
TensorFlow GraphDef that OpenCV's dnn importer reads: every weight becomes
the value of its Const node, and float16-quantised weights are widened back
to float32. Standard library only; the protobuf wire format is written by hand.

OpenCV 4.6 needs a plainer graph than TF.js writes, so the converter also
- splits the grappler-fused _FusedConv2D / FusedDepthwiseConv2dNative nodes
  into the convolution, a BiasAdd and the fused activation, keeping the
  original name on the last of them so consumers still find it;
- writes nodes in topological order (the importer walks them once);
- writes scalar constants as int_val / float_val, since 4.6 crashes reading a
  scalar from tensor_content;
- with --output NODE, keeps only what NODE depends on, dropping a model's
  post-processing tail built of operations the importer lacks.

usage: tfjs_to_graphdef.py MODEL.json OUT.pb [--output NODE]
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
    if not shape_dims and dtype == "DT_FLOAT":
        out += field_bytes(5, content)  # packed float_val
    elif not shape_dims and dtype == "DT_INT32":
        (value,) = struct.unpack("<i", content)
        out += field_bytes(7, varint(value))  # packed int_val
    else:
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


FUSED = {"_FusedConv2D": "Conv2D", "FusedDepthwiseConv2dNative": "DepthwiseConv2dNative"}
# Attributes of the fused node that belong to the fused form only.
FUSED_ONLY = {"fused_ops", "num_args", "epsilon", "leakyrelu_alpha"}
ACTIVATIONS = {"Relu", "Relu6", "Sigmoid", "Tanh", "Elu"}


def producer_of(name):
    return name.lstrip("^").split(":")[0]


def split_fused(node):
    """The fused node as its plain steps; the last keeps the node's name."""
    plain = FUSED.get(node["op"])
    if not plain:
        return [node]
    attrs = node.get("attr", {})
    fused = [base64.b64decode(x).decode() for x in attrs.get("fused_ops", {}).get("list", {}).get("s", [])]
    inputs = node["input"]
    if not fused or fused[0] != "BiasAdd" or len(fused) > 2 or (len(fused) == 2 and fused[1] not in ACTIVATIONS) \
            or len([i for i in inputs if not i.startswith("^")]) != 3:
        raise ValueError("unsupported fusion %s in %s" % (fused, node["name"]))
    type_attr = {"T": attrs["T"]} if "T" in attrs else {}
    conv_attrs = {k: v for k, v in attrs.items() if k not in FUSED_ONLY}
    steps = [{"name": node["name"] + "/_conv", "op": plain, "input": inputs[:2], "attr": conv_attrs}]
    bias_attrs = dict(type_attr)
    if "data_format" in attrs:
        bias_attrs["data_format"] = attrs["data_format"]
    steps.append({"name": node["name"] + "/_bias", "op": "BiasAdd",
                  "input": [steps[-1]["name"], inputs[2]], "attr": bias_attrs})
    if len(fused) == 2:
        steps.append({"name": node["name"] + "/_act", "op": fused[1], "input": [steps[-1]["name"]], "attr": dict(type_attr)})
    steps[-1]["name"] = node["name"]
    return steps


def ordered(nodes, output=None):
    """Nodes in topological order; only those `output` depends on when given."""
    by_name = {n["name"]: n for n in nodes}
    roots = [output] if output else [n["name"] for n in nodes]
    if output and output not in by_name:
        raise ValueError("no node named %s" % output)
    done, open_, out = set(), set(), []
    for root in roots:
        stack = [(root, False)]
        while stack:
            name, expanded = stack.pop()
            if name in done:
                continue
            if expanded:
                open_.discard(name)
                done.add(name)
                out.append(by_name[name])
                continue
            if name in open_:
                raise ValueError("the graph has a cycle through %s" % name)
            open_.add(name)
            stack.append((name, True))
            for i in reversed(by_name[name].get("input", [])):
                if producer_of(i) not in done:
                    stack.append((producer_of(i), False))
    return out


def main(argv):
    args = argv[1:]
    output = None
    if "--output" in args:
        at = args.index("--output")
        if at + 1 >= len(args):
            sys.stderr.write(__doc__)
            return 2
        output = args[at + 1]
        del args[at:at + 2]
    if len(args) != 2:
        sys.stderr.write(__doc__)
        return 2
    source, target = args
    model = json.load(open(source))
    weights = read_weights(model, os.path.dirname(os.path.abspath(source)))
    nodes = [step for n in ordered(model["modelTopology"]["node"], output) for step in split_fused(n)]
    graph = b"".join(field_bytes(1, node_proto(n, weights)) for n in nodes)
    producer = int(model["modelTopology"].get("versions", {}).get("producer", 0))
    graph += field_bytes(4, field_varint(1, producer))
    tmp = target + ".part"
    os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
    with open(tmp, "wb") as f:
        f.write(graph)
    os.replace(tmp, target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
