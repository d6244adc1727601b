#!/usr/bin/env python3
"""Writes the deb-src twin of a machine's Debian apt entries, for a private
apt state that fetches source packages without touching the system's apt.

usage: debsrc_entries.py APT_ETC_DIR CODENAME OUT.sources

Debian entries are the binary ("deb") entries whose archive URI has "debian"
in it and whose suite belongs to the release CODENAME (bookworm,
bookworm-updates, bookworm-security); when no suite names the release (a
machine that follows "stable"), every Debian entry counts. Both layouts count: one-line entries
(sources.list, sources.list.d/*.list) and deb822 stanzas
(sources.list.d/*.sources); disabled stanzas and comments do not. Each
becomes one deb-src stanza with the same URIs, suites, components and
keyring. Exits 1 when there is none.
"""
import glob
import os
import re
import sys

etc, codename, out = sys.argv[1], sys.argv[2], sys.argv[3]
entries = []  # (uris, suites, components, signed_by), suites of any release


def debian(uri):
    return "debian" in uri


def of_release(suite):
    return suite == codename or suite.startswith(codename + "-") or suite.startswith(codename + "/")


def of_this_release(entry):
    uris, suites, comps, signed = entry
    suites = [s for s in suites if of_release(s)]
    return (uris, suites, comps, signed) if suites else None


def one_line(path):
    try:
        lines = open(path, encoding="utf-8", errors="replace").read().splitlines()
    except OSError:
        return
    for line in lines:
        line = line.split("#", 1)[0].strip()
        m = re.match(r"^(deb|deb-src)\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s*(.*)$", line)
        if not m or m.group(1) != "deb":
            continue
        opts, uri, suite, comps = m.group(2) or "", m.group(3), m.group(4), m.group(5).split()
        signed = re.search(r"signed-by=(\S+?)(\s|\])", opts)
        if debian(uri) and comps:
            entries.append(([uri], [suite], comps, signed.group(1) if signed else None))


def deb822(path):
    try:
        text = open(path, encoding="utf-8", errors="replace").read()
    except OSError:
        return
    for stanza in re.split(r"\n\s*\n", text):
        fields, key = {}, None
        for raw in stanza.splitlines():
            if raw.lstrip().startswith("#"):
                continue
            if raw[:1] in (" ", "\t") and key:
                fields[key] += "\n" + raw.strip()
                continue
            if ":" in raw:
                key, value = raw.split(":", 1)
                key = key.strip().lower()
                fields[key] = value.strip()
        if fields.get("enabled", "yes").lower() == "no" or "deb" not in fields.get("types", "").split():
            continue
        uris = [u for u in fields.get("uris", "").split() if debian(u)]
        suites = fields.get("suites", "").split()
        comps = fields.get("components", "").split()
        signed = fields.get("signed-by", "").strip() or None
        if signed and "\n" in signed:
            signed = None  # an inline key: apt's default keyrings serve Debian's archive
        if uris and suites and comps:
            entries.append((uris, suites, comps, signed))

one_line(os.path.join(etc, "sources.list"))
for path in sorted(glob.glob(os.path.join(etc, "sources.list.d", "*.list"))):
    one_line(path)
for path in sorted(glob.glob(os.path.join(etc, "sources.list.d", "*.sources"))):
    deb822(path)
release = [e for e in map(of_this_release, entries) if e]
entries = release or entries
if not entries:
    sys.exit(1)
with open(out, "w") as f:
    for uris, suites, comps, signed in entries:
        f.write("Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n" % (" ".join(uris), " ".join(suites), " ".join(comps)))
        if signed:
            f.write("Signed-By: %s\n" % signed)
        f.write("\n")
