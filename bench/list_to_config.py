#!/usr/bin/python3
"""Turns an upload list (server directory, tab, local file per line) into a
configuration file for `selvaron FILE`, every entry marked.

    list_to_config.py LIST SERVER USER PASSWORD OUT
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import config  # noqa: E402

list_file, server, user, password, out = sys.argv[1:6]
entries = []
with open(list_file) as f:
    for line in f:
        server_dir, local_file = line.rstrip("\n").split("\t")
        entries.append((server_dir, local_file, 1))
with open(out, "wb") as f:
    f.write(config.config(entries, server=server, user=user, password=password))
