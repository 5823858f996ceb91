#!/usr/bin/python3
"""A stand-in for the account panel, for the app's tests: serves scripted answers on loopback,
records every request and checks the signed route's HMAC with the shared secret.

Control endpoints (JSON):
  POST /__control/script   {"method": "GET"|"*", "path": "/x", "answers": [answer, ...]}
                           answer = {"status", "body" (text or JSON), "headers", "delay" (s),
                                     "stall" (bool: never answer)}; the last answer repeats.
  GET  /__control/requests the recorded requests, oldest first
  POST /__control/reset    forgets scripts, requests, accounts and sessions
  POST /__control/account  {"email", "password", "info": {...}, "subscribe": {...}}: an account
                           for the built-in passport and user routes below
Built-in routes, once an account was added and when the path is not scripted: the passport calls (login, register,
forget, sendEmailVerify) and the user calls (info, getSubscribe, changePassword,
removeActiveSession, update (the two reminder flags), newPeriod (used traffic back to 0)) over
the accounts above. A sign-in answers "auth_data" = "Bearer " and a
token whose payload names its session; user calls need a live session ("Authorization"), else
403. A password change ends every session of the account.
Other unscripted paths answer 404 {"message": "not found"}.
"""

import argparse
import asyncio
import base64
import hashlib
import hmac
import json

from aiohttp import web

scripts = {}
requests = []
secret = ""
accounts = {}   # email -> {"password", "info", "subscribe"}
sessions = {}   # session id -> email
issued = [0]


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def issue_sign_in(email):
    issued[0] += 1
    session = "session-%d" % issued[0]
    sessions[session] = email
    payload = json.dumps({"id": issued[0], "session": session}).encode()
    token = ".".join([b64url(b'{"alg":"HS256","typ":"JWT"}'), b64url(payload), b64url(b"sig")])
    return "Bearer " + token


def session_of(request):
    auth = request.headers.get("Authorization", "")
    parts = auth.split(" ", 1)[-1].split(".")
    if len(parts) != 3:
        return None
    try:
        payload = json.loads(base64.urlsafe_b64decode(parts[1] + "=" * (-len(parts[1]) % 4)))
    except ValueError:
        return None
    session = payload.get("session")
    return session if session in sessions else None


def answer(data=None, message=None, status=200):
    body = {"message": message} if message is not None else {"data": data}
    return web.json_response(body, status=status)


async def builtin(request, body):
    """The passport and user routes over `accounts`; None for other paths."""
    try:
        form = json.loads(body) if body else {}
    except ValueError:
        form = {}
    path = request.path
    email = str(form.get("email", ""))
    if path == "/api/v1/passport/comm/sendEmailVerify":
        return answer(True)
    if path == "/api/v1/passport/auth/login":
        account = accounts.get(email)
        if account is None or account["password"] != form.get("password"):
            return answer(message="邮箱或密码错误", status=400)
        return answer({"token": "t", "is_admin": 0, "auth_data": issue_sign_in(email)})
    if path == "/api/v1/passport/auth/register":
        if email in accounts:
            return answer(message="邮箱已在系统中存在", status=400)
        accounts[email] = {"password": form.get("password"), "info": {"email": email},
                           "subscribe": {}}
        return answer({"token": "t", "is_admin": 0, "auth_data": issue_sign_in(email)})
    if path == "/api/v1/passport/auth/forget":
        if email not in accounts:
            return answer(message="该邮箱不存在系统中", status=400)
        accounts[email]["password"] = form.get("password")
        return answer(True)
    if not path.startswith("/api/v1/user/"):
        return None
    session = session_of(request)
    if session is None:
        return answer(message="未登录或登陆已过期", status=403)
    account = accounts[sessions[session]]
    if path == "/api/v1/user/info":
        return answer(account["info"])
    if path == "/api/v1/user/getSubscribe":
        return answer(account["subscribe"])
    if path == "/api/v1/user/changePassword":
        if account["password"] != form.get("old_password"):
            return answer(message="旧密码有误", status=400)
        account["password"] = form.get("new_password")
        for other in [s for s, e in sessions.items() if e == sessions[session]]:
            del sessions[other]
        return answer(True)
    if path == "/api/v1/user/update":
        for name in ("remind_expire", "remind_traffic"):
            if name in form:
                account["info"][name] = 1 if form[name] else 0
        return answer(True)
    if path == "/api/v1/user/newPeriod":
        account["subscribe"]["u"] = 0
        account["subscribe"]["d"] = 0
        return answer(True)
    if path == "/api/v1/user/removeActiveSession":
        sessions.pop(str(form.get("session_id", "")), None)
        return answer(True)
    return None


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
        accounts.clear()
        sessions.clear()
        return web.json_response({})
    if request.path == "/__control/account":
        account = await request.json()
        accounts[account["email"]] = {"password": account["password"],
                                      "info": account.get("info", {"email": account["email"]}),
                                      "subscribe": account.get("subscribe", {})}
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
        built_in = await builtin(request, body) if accounts else None
        if built_in is not None:
            return built_in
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
