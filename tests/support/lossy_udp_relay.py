#!/usr/bin/env python3
"""A lossy UDP path on loopback, for kernels without netem.

Usage: lossy_udp_relay.py LISTEN_PORT TARGET_PORT LOSS_PERCENT [SEED]

Listens on 127.0.0.1:LISTEN_PORT and relays every datagram from a client to 127.0.0.1:TARGET_PORT
through an upstream socket of that client's own, and every answer back, dropping LOSS_PERCENT of
the datagrams of both directions at random (a seeded generator: the same drops in every run).
Prints "ready" once it listens; on SIGTERM it prints the counts and ends.
"""
import random
import selectors
import signal
import socket
import sys

# Large socket buffers, so that a burst waits in the relay's queue instead of overflowing it:
# the only drops are the seeded ones (the kernel caps the size at net.core.rmem_max/wmem_max).
BUFFER = 4 << 20


def roomy(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, BUFFER)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, BUFFER)
    return sock


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    listen_port, target_port = int(sys.argv[1]), int(sys.argv[2])
    loss = float(sys.argv[3]) / 100
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) == 5 else 1)
    target = ("127.0.0.1", target_port)

    front = roomy(socket.socket(socket.AF_INET, socket.SOCK_DGRAM))
    front.bind(("127.0.0.1", listen_port))
    front.setblocking(False)
    sel = selectors.DefaultSelector()
    sel.register(front, selectors.EVENT_READ, None)
    upstream = {}  # client address -> socket towards the target
    counts = {"relayed": 0, "dropped": 0}

    def stop(*_):
        print("relayed %(relayed)d dropped %(dropped)d" % counts, flush=True)
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    print("ready", flush=True)
    while True:
        for key, _ in sel.select():
            sock, client = key.fileobj, key.data
            try:
                data, source = sock.recvfrom(65535)
            except BlockingIOError:
                continue
            if client is None:
                client = source
                up = upstream.get(client)
                if up is None:
                    up = roomy(socket.socket(socket.AF_INET, socket.SOCK_DGRAM))
                    up.bind(("127.0.0.1", 0))
                    up.setblocking(False)
                    sel.register(up, selectors.EVENT_READ, client)
                    upstream[client] = up
                out, to = up, target
            else:
                out, to = front, client
            if rng.random() < loss:
                counts["dropped"] += 1
                continue
            counts["relayed"] += 1
            try:
                out.sendto(data, to)
            except (BlockingIOError, ConnectionRefusedError):
                pass


if __name__ == "__main__":
    main()
