#!/usr/bin/python3
"""Writes the geodata files the app ships from Debian's country databases and the project's own
GeoSite lists:

  geodata.py country-networks GEOIP_DAT GEOIPV6_DAT OUT.tsv   networks and codes, one a line
  geodata.py geoip-dat NETWORKS.tsv OUT CODE...              GeoIP.dat (protobuf GeoIPList) of
                                                              the codes named, and "PRIVATE"
  geodata.py geosite-dat LISTS_DIR OUT                        GeoSite.dat (protobuf GeoSiteList)

Debian's geoip-database holds the legacy binary-tree format; its country codes come from the
library that reads it (python3-geoip), its tree is walked here."""
import ipaddress
import os
import sys
from collections import defaultdict

# The legacy country edition: a tree of 6-byte nodes (two 3-byte little-endian records); a
# record at or above this value is a leaf holding the country id plus this value.
COUNTRY_BEGIN = 16776960

# Addresses that are never on the public internet; the "private" GeoIP entry.
PRIVATE_NETWORKS = [
    "0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16",
    "172.16.0.0/12", "192.0.0.0/24", "192.0.2.0/24", "192.88.99.0/24", "192.168.0.0/16",
    "198.18.0.0/15", "198.51.100.0/24", "203.0.113.0/24", "224.0.0.0/4", "240.0.0.0/4",
    "255.255.255.255/32", "::/128", "::1/128", "fc00::/7", "fe80::/10", "ff00::/8",
]


IPV4_IN_IPV6 = [ipaddress.IPv6Network("::/96"), ipaddress.IPv6Network("::ffff:0:0/96"),
                ipaddress.IPv6Network("2002::/16")]


def walk_legacy_tree(path, bits):
    """Yields (network, country id) for every leaf of a legacy country database."""
    with open(path, "rb") as f:
        data = f.read()

    def record(node, side):
        offset = node * 6 + side * 3
        return int.from_bytes(data[offset:offset + 3], "little")

    stack = [(0, 0, 0)]  # node, prefix value so far, depth
    while stack:
        node, value, depth = stack.pop()
        for side in (0, 1):
            child = record(node, side)
            child_value = value | (side << (bits - 1 - depth))
            if child >= COUNTRY_BEGIN:
                yield (child_value, depth + 1), child - COUNTRY_BEGIN
            else:
                stack.append((child, child_value, depth + 1))


def country_networks(v4_path, v6_path, out_path):
    import GeoIP  # python3-geoip: the library's own id-to-code table

    codes = GeoIP.country_codes
    per_code = defaultdict(list)
    for path, bits, make in ((v4_path, 32, ipaddress.IPv4Network),
                             (v6_path, 128, ipaddress.IPv6Network)):
        for (value, length), country in walk_legacy_tree(path, bits):
            code = codes[country]
            if country == 0 or not code or code == "--":
                continue
            network = make((value, length))
            # The IPv6 tree repeats the IPv4 data inside the mapped and 6to4 ranges.
            if network.version == 6 and any(network.subnet_of(r) for r in IPV4_IN_IPV6):
                continue
            per_code[code].append(network)
    # A spot check against the library's own lookup: the walk must agree with it.
    reader = GeoIP.open(v4_path, GeoIP.GEOIP_STANDARD)
    for code in ("CN", "US", "DE", "JP"):
        v4 = [n for n in per_code[code] if n.version == 4]
        network = v4[len(v4) // 2]
        found = reader.country_code_by_addr(str(network.network_address))
        if found != code:
            sys.exit(f"geodata: tree walk says {network} is {code}, the library says {found}")
    with open(out_path, "w") as out:
        for code in sorted(per_code):
            v4 = [n for n in per_code[code] if n.version == 4]
            v6 = [n for n in per_code[code] if n.version == 6]
            for network in [*ipaddress.collapse_addresses(v4), *ipaddress.collapse_addresses(v6)]:
                out.write(f"{network}\t{code}\n")


# Protobuf wire format, fields written in field-number order.
def varint(n):
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        if n:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def field_bytes(number, payload):
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def field_varint(number, value):
    return varint(number << 3) + varint(value)


def geoip_dat(networks_path, out_path, *codes):
    per_code = defaultdict(list)
    with open(networks_path) as f:
        for line in f:
            network, code = line.split()
            if code in codes:
                per_code[code].append(ipaddress.ip_network(network))
    per_code["PRIVATE"] = [ipaddress.ip_network(n) for n in PRIVATE_NETWORKS]
    out = bytearray()
    for code in sorted(per_code):
        entry = field_bytes(1, code.encode())
        for network in per_code[code]:
            cidr = field_bytes(1, network.network_address.packed) + field_varint(2, network.prefixlen)
            entry += field_bytes(2, cidr)
        out += field_bytes(1, entry)
    with open(out_path, "wb") as f:
        f.write(out)


# GeoSite domain types as the lists write them.
DOMAIN_TYPES = {"keyword": 0, "regexp": 1, "domain": 2, "full": 3}


def geosite_dat(lists_dir, out_path):
    out = bytearray()
    for name in sorted(os.listdir(lists_dir)):
        entry = field_bytes(1, name.upper().encode())
        with open(os.path.join(lists_dir, name)) as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                if not line:
                    continue
                kind, _, value = line.rpartition(":")
                kind = kind or "domain"
                if kind not in DOMAIN_TYPES:
                    sys.exit(f"geodata: {name}: unknown domain type {kind!r}")
                domain = field_varint(1, DOMAIN_TYPES[kind]) + field_bytes(2, value.encode())
                entry += field_bytes(2, domain)
        out += field_bytes(1, entry)
    with open(out_path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    command, *args = sys.argv[1:]
    {"country-networks": country_networks, "geoip-dat": geoip_dat,
     "geosite-dat": geosite_dat}[command](*args)
