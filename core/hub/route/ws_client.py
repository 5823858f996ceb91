# A WebSocket client for the controller's tests: connects, waits for the first text frame and
# prints how long it took (seconds) and the frame; or prints the status of a refused handshake.
# With "--frames=N" first, it prints the arrival time of each of N frames instead.
import asyncio
import os
import sys
import time

import websockets


async def main(url, extra_headers):
    frames = 0
    if url.startswith("--frames="):
        frames = int(url.split("=", 1)[1])
        url, extra_headers = extra_headers[0], extra_headers[1:]
    headers = [tuple(h.split(": ", 1)) for h in extra_headers]
    start = time.monotonic()
    try:
        async with websockets.connect(url, extra_headers=headers, open_timeout=10) as ws:
            opened = time.monotonic()
            for _ in range(frames):
                await asyncio.wait_for(ws.recv(), 10)
                print("%.3f" % (time.monotonic() - opened), flush=True)
            if frames:
                os._exit(0)
            frame = await asyncio.wait_for(ws.recv(), 10)
            print("%.3f" % (time.monotonic() - opened))
            print(frame, end="", flush=True)
            # The controller never reads, so it would not answer a closing handshake.
            os._exit(0)
    except websockets.exceptions.InvalidStatusCode as e:
        print("status %d" % e.status_code)


asyncio.run(main(sys.argv[1], sys.argv[2:]))
