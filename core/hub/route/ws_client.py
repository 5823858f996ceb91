# A WebSocket client for the controller's tests: connects, waits for the first text frame and
# prints how long it took (seconds) and the frame; or prints the status of a refused handshake.
import asyncio
import os
import sys
import time

import websockets


async def main(url, extra_headers):
    headers = [tuple(h.split(": ", 1)) for h in extra_headers]
    start = time.monotonic()
    try:
        async with websockets.connect(url, extra_headers=headers, open_timeout=10) as ws:
            opened = time.monotonic()
            frame = await asyncio.wait_for(ws.recv(), 10)
            print("%.3f" % (time.monotonic() - opened))
            print(frame, end="", flush=True)
            # The controller never reads, so it would not answer a closing handshake.
            os._exit(0)
    except websockets.exceptions.InvalidStatusCode as e:
        print("status %d" % e.status_code)


asyncio.run(main(sys.argv[1], sys.argv[2:]))
