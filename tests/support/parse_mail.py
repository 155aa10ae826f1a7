#!/usr/bin/python3
"""Parses one delivered mail with Python's email package and prints what it
found, one item per line, every value as hex so that any byte survives:

  HEADER <name> <value bytes in hex>
  PART <content type> <file name bytes in hex, or -> <decoded payload in hex, or ->
  DEFECTS <number of defects the parser noted>

The headers are those of the message itself, byte for byte as they arrived;
PART lines follow in the order of the message's leaf parts (a single-part
mail gives one). File names are decoded from their RFC 2047 form to the
bytes they carry.

Run it with Debian's /usr/bin/python3: parse_mail.py FILE.eml
"""
import email
import email.header
import email.policy
import sys


def hexed(data):
    return data.hex() if data else "-"


def raw(text):
    # The parser keeps bytes beyond ASCII as surrogate escapes.
    return text.encode("ascii", "surrogateescape")


def filename_bytes(part):
    name = part.get_filename()
    if name is None:
        return b""
    pieces = email.header.decode_header(name)
    return b"".join(p if isinstance(p, bytes) else raw(p) for p, _ in pieces)


def main():
    with open(sys.argv[1], "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.compat32)
    for name, value in message.raw_items():
        print("HEADER", name, hexed(raw(value)))
    defects = 0
    for part in message.walk():
        defects += len(part.defects)
        if not part.is_multipart():
            print("PART", part.get_content_type(), hexed(filename_bytes(part)),
                  hexed(part.get_payload(decode=True)))
    print("DEFECTS", defects)


if __name__ == "__main__":
    main()
