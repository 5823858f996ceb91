#!/usr/bin/python3
"""A stand-in for the account panel, for the app's tests: serves scripted answers on loopback,
records every request and checks the signed route's HMAC with the shared secret.

Control endpoints (JSON):
  POST /__control/script   {"method": "GET"|"*", "path": "/x", "answers": [answer, ...]}
                           answer = {"status", "body" (text or JSON), "headers", "delay" (s),
                                     "stall" (bool: never answer)}; the last answer repeats.
  GET  /__control/requests the recorded requests, oldest first
  POST /__control/reset    forgets scripts and requests
Unscripted paths answer 404 {"message": "not found"}.
"""

import argparse
import asyncio
import hashlib
import hmac
import json

from aiohttp import web

scripts = {}
requests = []
secret = ""


def signature_state(request):
    given = request.headers.get("X-Signature")
    if given is None:
        return None
    token = request.query.get("token", "")
    message = "\n".join([token, request.headers.get("X-Timestamp", ""),
                         request.headers.get("X-Nonce", ""), request.path])
    expected = hmac.new(secret.encode(), message.encode(), hashlib.sha256).hexdigest()
    return hmac.compare_digest(expected, given)


async def control(request):
    global scripts, requests
    if request.path == "/__control/reset":
        scripts, requests = {}, []
        return web.json_response({})
    if request.path == "/__control/requests":
        return web.json_response(requests)
    if request.path == "/__control/script":
        script = await request.json()
        key = (script.get("method", "*").upper(), script["path"])
        scripts[key] = {"answers": list(script["answers"]), "served": 0}
        return web.json_response({})
    return web.json_response({"message": "unknown control"}, status=404)


async def serve(request):
    if request.path.startswith("/__control/"):
        return await control(request)
    body = await request.read()
    requests.append({
        "method": request.method,
        "path": request.path,
        "query": request.query_string,
        "host": request.headers.get("Host", ""),
        "headers": {k: v for k, v in request.headers.items()},
        "body": body.decode("utf-8", "replace"),
        "signature_ok": signature_state(request),
    })
    script = scripts.get((request.method, request.path)) or scripts.get(("*", request.path))
    if script is None:
        return web.json_response({"message": "not found"}, status=404)
    answers = script["answers"]
    answer = answers[min(script["served"], len(answers) - 1)]
    script["served"] += 1
    if answer.get("stall"):
        await asyncio.sleep(3600)
    if answer.get("delay"):
        await asyncio.sleep(float(answer["delay"]))
    payload = answer.get("body", "")
    if not isinstance(payload, str):
        payload = json.dumps(payload)
    headers = answer.get("headers", {})
    response = web.Response(status=int(answer.get("status", 200)), body=payload.encode())
    response.headers.setdefault("Content-Type", "application/json")
    for name, value in headers.items():
        response.headers[name] = value
    return response


def main():
    global secret
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--secret", default="")
    args = parser.parse_args()
    secret = args.secret
    app = web.Application(client_max_size=64 * 1024 * 1024)
    app.router.add_route("*", "/{tail:.*}", serve)
    web.run_app(app, host="127.0.0.1", port=args.port, print=None, access_log=None)


if __name__ == "__main__":
    main()
