#!/usr/bin/env python3
"""A lossy, slow path between two TUN devices, for kernels without netem.

Usage: lossy_relay.py TUN_A TUN_B LOSS_PERCENT DELAY_MS [SEED]

Creates both devices (IPv4, no packet information), prints "ready" and then forwards every
packet read from one device to the other, dropping LOSS_PERCENT of them at random and holding
each one DELAY_MS before writing it. Both directions are treated alike, so TCP segments, their
acknowledgements and UDP datagrams meet the same loss. The devices last as long as this process.
"""
import fcntl
import heapq
import os
import random
import select
import struct
import sys
import time

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000


def open_tun(name):
    fd = os.open("/dev/net/tun", os.O_RDWR | os.O_NONBLOCK)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI))
    return fd


def main():
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__)
    a, b = open_tun(sys.argv[1]), open_tun(sys.argv[2])
    loss = float(sys.argv[3]) / 100
    delay = float(sys.argv[4]) / 1000
    rng = random.Random(int(sys.argv[5]) if len(sys.argv) == 6 else 1)
    other = {a: b, b: a}
    due = []  # (time, sequence, device, packet)
    sequence = 0
    print("ready", flush=True)
    while True:
        timeout = max(0.0, due[0][0] - time.monotonic()) if due else None
        readable, _, _ = select.select([a, b], [], [], timeout)
        for fd in readable:
            for _ in range(256):
                try:
                    packet = os.read(fd, 65535)
                except BlockingIOError:
                    break
                if rng.random() < loss:
                    continue
                sequence += 1
                heapq.heappush(due, (time.monotonic() + delay, sequence, other[fd], packet))
        now = time.monotonic()
        while due and due[0][0] <= now:
            _, _, fd, packet = heapq.heappop(due)
            try:
                os.write(fd, packet)
            except OSError:
                pass  # the device's queue is full: lost as on a real link


if __name__ == "__main__":
    main()
