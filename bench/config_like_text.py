# Writes 5 MB of configuration-like UTF-8 text to the file named, the same bytes at every run:
# the plain text of the payload benches.
import random
import sys

random.seed(5)
out = bytearray()
i = 0
while len(out) < 5 * 1024 * 1024:
    out += f"  - {{name: 线路-{i}, type: ss, server: node-{i}.example.net, port: {1000 + i % 50000}, cipher: aes-256-gcm, password: {random.getrandbits(64):x}}}\n".encode()
    i += 1
open(sys.argv[1], "wb").write(bytes(out[: 5 * 1024 * 1024 - 7]) + b"\n# end\n")
