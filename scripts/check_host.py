#!/usr/bin/env python3
"""Checks the update server address of a release (scripts/release.sh):
HOST[:PORT], never an address that reaches the releasing machine itself,
where the bundled test server runs.

Usage: check_host.py HOST[:PORT]. Silent with exit code 0 when the address
will do; otherwise one line on stderr, saying why, and exit code 1.
"""

from __future__ import annotations

import ipaddress
import re
import sys

LOOPBACK = ("--host '{}' is this machine (loopback): a release must name the maker's "
            "update server, never the bundled test server's address")


class Refused(Exception):
    pass


def ipv4_value(text: str) -> int:
    """The address that Windows' and the C library's address parsers read
    from text: 1 to 4 parts, each decimal, octal with a leading 0 or
    hexadecimal with 0x, the last filling the bytes that the others leave.
    "127.1" and "0x7f000001" are loopback too."""
    parts = text.split(".")
    if not 1 <= len(parts) <= 4 or "" in parts:
        raise ValueError(text)
    values = []
    for part in parts:
        if len(part) > 12:
            raise ValueError(text)
        if re.fullmatch(r"0x[0-9a-f]*", part):
            values.append(int(part[2:] or "0", 16))
        elif re.fullmatch(r"0[0-7]*", part):
            values.append(int(part, 8))
        elif re.fullmatch(r"[1-9][0-9]*", part):
            values.append(int(part))
        else:
            raise ValueError(text)
    *leading, last = values
    if any(value > 255 for value in leading) or last >= 1 << (32 - 8 * len(leading)):
        raise ValueError(text)
    value = last
    for i, byte in enumerate(leading):
        value |= byte << (24 - 8 * i)
    return value


def ipv6_address(text: str) -> ipaddress.IPv6Address:
    # A trailing dotted IPv4 part may write its bytes with leading zeros,
    # which ipaddress refuses.
    head, colon, tail = text.rpartition(":")
    if colon and "." in tail:
        match = re.fullmatch(r"(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})", tail)
        if not match:
            raise ValueError(text)
        text = head + ":" + ".".join(str(int(byte)) for byte in match.groups())
    if not re.fullmatch(r"[0-9a-f:.]+", text):
        raise ValueError(text)
    return ipaddress.IPv6Address(text)


def is_this_machine_v6(address: ipaddress.IPv6Address) -> bool:
    """:: and ::1, and IPv4 addresses of this machine written as IPv6
    (::ffff:a.b.c.d and the older ::a.b.c.d)."""
    value = int(address)
    if value <= 1:
        return True
    if value >> 48 != 0 or (value >> 32) & 0xFFFF not in (0, 0xFFFF):
        return False
    v4 = ipaddress.IPv4Address(value & 0xFFFFFFFF)
    return v4.is_loopback or v4.is_unspecified


def check_host(given: str) -> None:
    if not given:
        raise Refused("--host is required: the maker's update server, "
                      "e.g. --host updates.example.com")
    if "://" in given:
        raise Refused(f"--host takes a host and an optional port, without a scheme: '{given}'")
    if "/" in given:
        raise Refused(f"--host takes a host and an optional port, without a path: '{given}'")
    if re.search(r"[^][A-Za-z0-9.:-]", given):
        raise Refused("--host may hold only letters, digits, '.', '-', ':' and the brackets "
                      f"of an IPv6 address: '{given}'")
    text = given.lower()
    v6 = re.fullmatch(r"\[([0-9a-f:.]+)\](?::([0-9]+))?", text)
    named = re.fullmatch(r"([^:]+)(?::([0-9]+))?", text)
    if v6:
        name, port = v6.groups()
    elif named:
        name, port = named.groups()
    elif text.count(":") >= 2 and "[" not in text:
        raise Refused(f"--host: an IPv6 address goes in brackets, e.g. [2001:db8::1]:8080: '{given}'")
    else:
        raise Refused(f"--host: not HOST[:PORT]: '{given}'")
    if port is not None and not (re.fullmatch(r"[1-9][0-9]{0,4}", port) and int(port) <= 65535):
        raise Refused(f"--host: the port must be 1 to 65535: '{given}'")
    loopback = LOOPBACK.format(given)

    if v6:
        try:
            address = ipv6_address(name)
        except ValueError:
            raise Refused(f"--host: not an IPv6 address: '{given}'") from None
        if is_this_machine_v6(address):
            raise Refused(loopback)
        return

    if name.endswith("."):
        name = name[:-1]
    if not name:
        raise Refused(f"--host: no host name: '{given}'")
    if name == "localhost" or name.endswith(".localhost"):
        raise Refused(loopback)
    # Every part a number: an IPv4 address, in whichever of its spellings.
    if re.fullmatch(r"(0x[0-9a-f]*|[0-9]+)(\.(0x[0-9a-f]*|[0-9]+))*", name):
        try:
            address = ipaddress.IPv4Address(ipv4_value(name))
        except ValueError:
            raise Refused(f"--host: not an IPv4 address: '{given}'") from None
        if address.is_loopback or address.is_unspecified:
            raise Refused(loopback)
        return
    if len(name) > 253:
        raise Refused("--host: a host name has at most 253 characters")
    labels = name.split(".")
    # A second final dot leaves no label of its own.
    if len(labels) > 1 and labels[-1] == "":
        labels.pop()
    for label in labels:
        if not re.fullmatch(r"[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?", label):
            raise Refused(f"--host: '{label}' is not a host name label (letters, digits and "
                          f"inner '-', 1 to 63 characters): '{given}'")


def main(argv: list[str]) -> int:
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        check_host(argv[1])
    except Refused as refusal:
        print(f"release: error: {refusal}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
