#!/usr/bin/python3
"""Checks a generated shortcut file with Python's own property-list reader.

usage: check_shortcut.py FILE URL_HEX GROUP_ID
  URL_HEX   the expected upload URL as hexadecimal UTF-8 bytes (no shell quoting or locale trouble)
  GROUP_ID  the expected group id, or "-" to accept any upper-case version-4 UUID

Prints "ok <group id>" when the whole tree, its key order and the raw encoding are as they must be;
otherwise one line saying what differs, and exits with status 1.
"""
import plistlib
import re
import struct
import sys

BODY = "Seçilen tüm dosyalar bilgisayara kayıpsız aktarıldı! 🎉"
UUID_V4 = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$")


def expected_tree(url, group_id):
    # Every dictionary written with its keys in ascending order, as the file must hold them.
    return {
        "WFWorkflowActions": [
            {
                "WFWorkflowActionIdentifier": "is.workflow.actions.repeat.each",
                "WFWorkflowActionParameters": {"GroupingIdentifier": group_id, "WFControlFlowMode": 0},
            },
            {
                "WFWorkflowActionIdentifier": "is.workflow.actions.downloadurl",
                "WFWorkflowActionParameters": {
                    "WFFormValues": {
                        "Value": {
                            "WFDictionaryFieldValueItems": [
                                {
                                    "WFItemType": 7,
                                    "WFKey": {
                                        "Value": {"string": "file"},
                                        "WFSerializationType": "WFTextTokenString",
                                    },
                                    "WFValue": {
                                        "Value": {"OutputName": "Repeat Item", "Type": "ActionOutput"},
                                        "WFSerializationType": "WFTextTokenAttachment",
                                    },
                                }
                            ]
                        },
                        "WFSerializationType": "WFDictionaryFieldValue",
                    },
                    "WFHTTPBodyType": "Form",
                    "WFHTTPMethod": "POST",
                    "WFURL": url,
                },
            },
            {
                "WFWorkflowActionIdentifier": "is.workflow.actions.repeat.each",
                "WFWorkflowActionParameters": {"GroupingIdentifier": group_id, "WFControlFlowMode": 2},
            },
            {"WFWorkflowActionIdentifier": "is.workflow.actions.vibrate", "WFWorkflowActionParameters": {}},
            {
                "WFWorkflowActionIdentifier": "is.workflow.actions.notification",
                "WFWorkflowActionParameters": {
                    "WFNotificationActionBody": BODY,
                    "WFNotificationActionTitle": "Vyrel",
                },
            },
        ],
        "WFWorkflowClientRelease": "2.0",
        "WFWorkflowClientVersion": "2607.1",
        "WFWorkflowIcon": {"WFWorkflowIconGlyphNumber": 59698, "WFWorkflowIconStartColor": 4282601983},
        "WFWorkflowInputContentItemClasses": [
            "WFImageContentItem",
            "WFAVAssetContentItem",
            "WFGenericFileContentItem",
            "WFPDFContentItem",
            "WFURLContentItem",
        ],
        "WFWorkflowMinimumClientVersion": 900,
        "WFWorkflowTypes": ["ActionExtension"],
    }


class Mismatch(Exception):
    pass


def compare(actual, expected, where="top"):
    """Equal values of the same types, dictionaries with the same keys in the same (ascending) order."""
    if type(actual) is not type(expected):
        raise Mismatch(f"{where}: {type(actual).__name__} instead of {type(expected).__name__}")
    if isinstance(expected, dict):
        if list(actual) != list(expected):
            raise Mismatch(f"{where}: keys {list(actual)} instead of {list(expected)}")
        if list(actual) != sorted(actual):
            raise Mismatch(f"{where}: keys not ascending: {list(actual)}")
        for key in expected:
            compare(actual[key], expected[key], f"{where}.{key}")
    elif isinstance(expected, list):
        if len(actual) != len(expected):
            raise Mismatch(f"{where}: {len(actual)} items instead of {len(expected)}")
        for i, (a, e) in enumerate(zip(actual, expected)):
            compare(a, e, f"{where}[{i}]")
    elif actual != expected:
        raise Mismatch(f"{where}: {actual!r} instead of {expected!r}")


def raw_objects(data):
    """Every object of the file as (offset, marker, payload), read from the offset table."""
    offset_size, _, count, _, table = struct.unpack(">6xBBQQQ", data[-32:])
    objects = []
    for i in range(count):
        start = table + i * offset_size
        offset = int.from_bytes(data[start:start + offset_size], "big")
        marker = data[offset]
        objects.append((offset, marker))
    return objects


def length_field(data, offset):
    """(length, where the payload starts) of a string or collection object."""
    low = data[offset] & 0x0F
    if low != 0x0F:
        return low, offset + 1
    int_marker = data[offset + 1]
    if int_marker & 0xF0 != 0x10:
        raise Mismatch(f"object at {offset}: length is not an int object")
    size = 1 << (int_marker & 0x0F)
    return int.from_bytes(data[offset + 2:offset + 2 + size], "big"), offset + 2 + size


def check_raw(data, url):
    ints, strings = [], []
    for offset, marker in raw_objects(data):
        kind = marker >> 4
        if kind == 0x1:
            size = 1 << (marker & 0x0F)
            ints.append((offset, marker, int.from_bytes(data[offset + 1:offset + 1 + size], "big")))
        elif kind in (0x5, 0x6):
            length, start = length_field(data, offset)
            if kind == 0x5:
                text = data[start:start + length].decode("ascii")
            else:
                text = data[start:start + 2 * length].decode("utf-16-be")
            strings.append((offset, kind, length, text))

    for offset, marker, value in ints:
        smallest = 0x10 if value < 1 << 8 else 0x11 if value < 1 << 16 else 0x12 if value < 1 << 32 else 0x13
        if marker != smallest:
            raise Mismatch(f"integer {value} has marker {marker:#x}, smallest form is {smallest:#x}")
    colour = [(offset, marker) for offset, marker, value in ints if value == 4282601983]
    if not colour or any(data[o:o + 5] != b"\x12\xff\x43\x51\xff" for o, _ in colour):
        raise Mismatch("4282601983 is not stored as the 4-byte integer 12 ff 43 51 ff")

    for offset, kind, length, text in strings:
        if text.isascii() != (kind == 0x5):
            raise Mismatch(f"string {text!r} stored as {'ASCII' if kind == 0x5 else 'UTF-16'}")
        if kind == 0x6 and length != len(text.encode("utf-16-be")) // 2:
            raise Mismatch(f"string {text!r}: length field {length} is not its UTF-16 unit count")

    body = [offset for offset, _, _, text in strings if text == BODY]
    if not body or any(data[o:o + 3] != b"\x6f\x10\x37" for o in body):
        raise Mismatch("the notification body is not stored as 6f 10 37 (UTF-16, 55 units)")
    if not any(text == url for _, _, _, text in strings):
        raise Mismatch("the upload URL is not among the string objects")


def main():
    path, url_hex, group_id = sys.argv[1:4]
    url = bytes.fromhex(url_hex).decode("utf-8")
    data = open(path, "rb").read()
    try:
        if not data.startswith(b"bplist00"):
            raise Mismatch("no bplist00 header")
        tree = plistlib.loads(data, fmt=plistlib.FMT_BINARY)
        found = tree["WFWorkflowActions"][0]["WFWorkflowActionParameters"]["GroupingIdentifier"]
        if group_id == "-":
            if not UUID_V4.match(found):
                raise Mismatch(f"group id {found!r} is not an upper-case version-4 UUID")
            group_id = found
        compare(tree, expected_tree(url, group_id))
        check_raw(data, url)
    except (Mismatch, KeyError, IndexError, TypeError, ValueError) as error:
        print(f"mismatch: {error}")
        sys.exit(1)
    print(f"ok {group_id}")


if __name__ == "__main__":
    main()
