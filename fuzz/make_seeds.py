#!/usr/bin/env python3
"""Writes the seed corpus of agent_fuzz: real exchanges in its input format (agent_fuzz.cpp,
class Host). Run from anywhere; the files go beside this script in corpus/."""
import os

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
IN_HAND = 24  # slot byte: the slot in hand
# Indexes into the fuzz target's tables.
STRINGS = {"C:\\": 0, "C:\\SUB": 1, "C:\\A.TXT": 3, "D:\\NEW.TXT": 6, "C:\\NEW": 7,
           "C:\\ESCAPE": 10, "C:\\OUT.TXT": 12, "C:\\LONGFI~1.TEX": 16, "..": 8}
CODES = {"free": 0, "cancel": 1, "reset": 2, "quit": 3, "receive": 4, "block": 5, "last": 6,
         "seen": 7, "send": 8, "next": 9, "again": 10, "probe": 11, "list": 12, "mkdir": 13,
         "cd": 14, "rmdir": 15, "del": 16, "pwd": 17, "push": 18, "pop": 19, "stamp": 20,
         "attr": 21, "drives": 22}


def wait(turns=1):
    return [8 * turns]


def code(name, slot=IN_HAND):
    return [1, slot, CODES[name]] + wait(2)


def string(text, slot=IN_HAND):
    return [3, slot, STRINGS[text]]


def command(name, text=None):
    return (string(text) if text is not None else []) + code(name)


def send(path, cancel_at=None, blocks=4):
    out = command("send", path) + wait(2)
    for i in range(blocks):
        out += code("cancel" if i + 1 == cancel_at else "free")
        if i + 1 == cancel_at:
            break
    return out + wait(2) + code("free")


def receive(path, blocks):
    out = command("receive", path)
    out += [7, IN_HAND, 0xCB, 0x07, 6, 0, 15, 0, 10, 0, 20, 0, 30, 0] + code("stamp")
    for i, count in enumerate(blocks):
        out += [6, IN_HAND, count] + code("last" if i + 1 == len(blocks) else "block")
    out += [2, IN_HAND, 0, 1, 0x21] + code("attr") + code("seen")
    return out


SEEDS = {
    "listing": command("list", "C:\\") + code("next") * 5,
    "tree_walk": command("list", "C:\\") + code("next") * 2 + code("push") + command("list", "C:\\SUB")
    + code("next") * 4 + code("pop") + code("next") * 3,
    "probe_again": command("probe", "C:\\SUB") + code("again") + code("next") * 3,
    "send": send("C:\\A.TXT"),
    "send_cancelled": send("C:\\A.TXT", cancel_at=2),
    "send_alias": send("C:\\LONGFI~1.TEX", blocks=1),
    "receive": receive("D:\\NEW.TXT", [128, 128, 44]),
    "receive_failed": receive("D:\\NEW.TXT", [128] * 20),
    "drives": code("drives") + code("free") * 3,
    "directories": command("mkdir", "C:\\NEW") + command("cd", "C:\\NEW") + code("pwd")
    + command("cd", "..") + command("rmdir", "C:\\NEW") + command("del", "C:\\A.TXT"),
    "escapes": command("list", "C:\\ESCAPE") + code("next") + send("C:\\OUT.TXT", blocks=1)
    + command("del", "C:\\OUT.TXT") + command("cd", "C:\\ESCAPE"),
    "reset_mid_send": command("send", "C:\\A.TXT") + wait(3) + [4] + wait(2) + command("pwd"),
    "quit_mid_receive": command("receive", "D:\\NEW.TXT") + wait(2) + [5],
}

os.makedirs(HERE, exist_ok=True)
for name, ops in SEEDS.items():
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(bytes(ops))
print(f"{len(SEEDS)} seeds in {HERE}")
