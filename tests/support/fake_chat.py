#!/usr/bin/python3
"""A stand-in for the hosted chat service's website-widget API and its cable socket, for the
app's support chat tests: answers on loopback, records every request and every cable command.

Control endpoints (JSON):
  POST /__control/script    {"method": "GET"|"*", "path": "/x", "answers": [answer, ...]}
                            answer = {"status", "body" (text or JSON), "delay" (s)}; the last
                            answer repeats. A scripted path answers only from its script.
  GET  /__control/requests  the recorded requests, oldest first
  POST /__control/reset     forgets scripts, requests, contacts, messages and cable commands
  POST /__control/messages  {"messages": [message, ...]}: server messages to serve (ids given)
  POST /__control/state     {"conversation": bool, "on_subscribe": "confirm"|"reject"|"none"}
  POST /__control/cable     {"frame": {...}} sent to every open socket, or {"drop": true}
  GET  /__control/cable     {"connects": [{"origin", "path"}], "commands": [...], "open": n}
Built-in widget routes (unscripted):
  POST /api/v1/widget/config        a new contact, or the one of "X-Auth-Token" with a fresh token
  GET  /api/v1/widget/contact       200 for a known token, 404 otherwise
  GET  /api/v1/widget/messages      the messages, "after"/"before" applied
  POST /api/v1/widget/messages      JSON or multipart; 403 while no conversation is open
  POST /api/v1/widget/conversations opens the conversation with its first message
  GET  /api/v1/widget/inbox_members {"payload": []}
  anything else under /api/v1/widget/ answers {}
A multipart request is recorded with "parts": [{"name", "filename", "content_type", "size"}]
in the order received. The cable at /cable sends "welcome" on connect and answers "subscribe".
"""

import argparse
import asyncio
import base64
import json

from aiohttp import web, WSMsgType

scripts = {}
requests = []
contacts = {}    # auth token -> contact id
messages = []
state = {"conversation": True, "on_subscribe": "confirm"}
cable = {"connects": [], "commands": [], "sockets": set()}
counters = {"contact": 0, "token": 0, "message": 1000}


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def issue_token(contact_id):
    counters["token"] += 1
    payload = json.dumps({"exp": 4102444800, "contact": contact_id, "n": counters["token"]})
    token = ".".join([b64url(b'{"alg":"HS256"}'), b64url(payload.encode()), b64url(b"sig")])
    contacts[token] = contact_id
    return token


def new_message(content, echo_id, attachments=None):
    counters["message"] += 1
    message = {"id": counters["message"], "content": content, "echo_id": echo_id,
               "message_type": 0, "content_type": "text", "created_at": 1700000100,
               "conversation_id": 1, "sender": {"name": "me"}}
    if attachments:
        message["attachments"] = attachments
    messages.append(message)
    return message


async def read_multipart(request, record):
    parts, fields = [], {}
    reader = await request.multipart()
    while True:
        part = await reader.next()
        if part is None:
            break
        data = await part.read(decode=False)
        parts.append({"name": part.name, "filename": part.filename,
                      "content_type": part.headers.get("Content-Type"), "size": len(data)})
        if part.filename is None:
            fields[part.name] = data.decode("utf-8", "replace")
    record["parts"] = parts
    return fields


async def builtin(request, record):
    path = request.path
    token = request.headers.get("X-Auth-Token", "")
    if path == "/api/v1/widget/config":
        contact_id = contacts.get(token)
        if contact_id is None:
            counters["contact"] += 1
            contact_id = counters["contact"]
        return web.json_response({
            "website_channel_config": {"auth_token": issue_token(contact_id)},
            "contact": {"id": contact_id, "pubsub_token": "pubsub-%d" % contact_id}})
    if path == "/api/v1/widget/contact" and request.method == "GET":
        return web.json_response({}, status=200 if token in contacts else 404)
    if path == "/api/v1/widget/messages" and request.method == "GET":
        after = request.query.get("after")
        before = request.query.get("before")
        page = [m for m in messages
                if (after is None or m["id"] > int(after)) and
                (before is None or m["id"] < int(before))]
        if before is not None:
            page = page[-20:]
        return web.json_response({"payload": page, "meta": {}})
    if path == "/api/v1/widget/messages" and request.method == "POST":
        if record.get("parts") is not None:
            fields = record["fields"]
            if not state["conversation"]:
                return web.json_response({"error": "no conversation"}, status=403)
            return web.json_response(new_message(
                "", fields.get("message[echo_id]", ""),
                [{"file_type": "image", "data_url": "https://files.test/p.png"}]))
        if not state["conversation"]:
            return web.json_response({"error": "no conversation"}, status=403)
        body = record["json"].get("message", {})
        return web.json_response(new_message(body.get("content", ""), body.get("echo_id", "")))
    if path == "/api/v1/widget/conversations":
        state["conversation"] = True
        new_message(record["json"]["message"]["content"], "")
        return web.json_response({"id": 1})
    if path == "/api/v1/widget/inbox_members":
        return web.json_response({"payload": []})
    if path.startswith("/api/v1/widget/"):
        return web.json_response({})
    return web.json_response({"message": "not found"}, status=404)


async def control(request):
    global scripts, requests, messages
    if request.path == "/__control/reset":
        scripts, requests, messages = {}, [], []
        contacts.clear()
        cable["connects"], cable["commands"] = [], []
        state.update({"conversation": True, "on_subscribe": "confirm"})
        return web.json_response({})
    if request.path == "/__control/requests":
        return web.json_response(requests)
    if request.path == "/__control/script":
        script = await request.json()
        key = (script.get("method", "*").upper(), script["path"])
        scripts[key] = {"answers": list(script["answers"]), "served": 0}
        return web.json_response({})
    if request.path == "/__control/messages":
        messages.extend((await request.json())["messages"])
        return web.json_response({})
    if request.path == "/__control/state":
        state.update(await request.json())
        return web.json_response({})
    if request.path == "/__control/cable" and request.method == "GET":
        return web.json_response({"connects": cable["connects"], "commands": cable["commands"],
                                  "open": len(cable["sockets"])})
    if request.path == "/__control/cable":
        order = await request.json()
        for socket in list(cable["sockets"]):
            if order.get("drop"):
                await socket.close()
            else:
                await socket.send_str(json.dumps(order["frame"]))
        return web.json_response({})
    return web.json_response({"message": "unknown control"}, status=404)


async def serve_cable(request):
    socket = web.WebSocketResponse()
    await socket.prepare(request)
    cable["connects"].append({"origin": request.headers.get("Origin", ""), "path": request.path})
    cable["sockets"].add(socket)
    try:
        await socket.send_str(json.dumps({"type": "welcome"}))
        async for frame in socket:
            if frame.type != WSMsgType.TEXT:
                continue
            command = json.loads(frame.data)
            cable["commands"].append(command)
            if command.get("command") == "subscribe" and state["on_subscribe"] != "none":
                kind = ("confirm_subscription" if state["on_subscribe"] == "confirm"
                        else "reject_subscription")
                await socket.send_str(json.dumps({"type": kind,
                                                  "identifier": command["identifier"]}))
    finally:
        cable["sockets"].discard(socket)
    return socket


async def serve(request):
    if request.path.startswith("/__control/"):
        return await control(request)
    if request.path == "/cable":
        return await serve_cable(request)
    record = {"method": request.method, "path": request.path, "query": dict(request.query),
              "headers": {k: v for k, v in request.headers.items()}}
    if request.content_type.startswith("multipart/"):
        record["fields"] = await read_multipart(request, record)
    else:
        body = await request.read()
        record["body"] = body.decode("utf-8", "replace")
        try:
            record["json"] = json.loads(body) if body else {}
        except ValueError:
            record["json"] = None
    requests.append(record)
    script = scripts.get((request.method, request.path)) or scripts.get(("*", request.path))
    if script is None:
        return await builtin(request, record)
    answers = script["answers"]
    answer = answers[min(script["served"], len(answers) - 1)]
    script["served"] += 1
    if answer.get("delay"):
        await asyncio.sleep(float(answer["delay"]))
    payload = answer.get("body", "")
    if not isinstance(payload, str):
        payload = json.dumps(payload)
    return web.Response(status=int(answer.get("status", 200)), body=payload.encode(),
                        content_type="application/json")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--secret", default="")
    args = parser.parse_args()
    app = web.Application(client_max_size=64 * 1024 * 1024)
    app.router.add_route("*", "/{tail:.*}", serve)
    web.run_app(app, host="127.0.0.1", port=args.port, print=None, access_log=None)


if __name__ == "__main__":
    main()
