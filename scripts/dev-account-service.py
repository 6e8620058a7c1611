#!/usr/bin/env python3
"""A local stand-in of the account service, for trying the server on one computer.

It is not part of the product, and the server never starts it: point CLOUD_BASE_URL at it.
It answers what the server calls: the login, refresh and logout of /v1/auth/, /v1/auth/me, the
key set at /.well-known/jwks.json (ES256 session tokens, signed with a key made at each start)
and the operators directory under /v1/org/members/. Each account is an e-mail with a role, given
on the command line; every account shares one password.

With --offline-model it also answers the model gateway (/v1/ai/chat/completions) and the web
search (/v1/ai/search) with fixed texts, plainly labelled as such, so that research and drafting
can be tried with no outside service. Nothing is kept on disk: after a restart, log in again.

It listens on 127.0.0.1 only. Python's standard library and python3-cryptography are all it needs.
"""

import argparse
import base64
import datetime
import itertools
import json
import secrets
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature

ROLES = ("owner", "admin", "member")
ORGANIZATION_ID = "org-prova"
ORGANIZATION_NAME = "Organizzazione di prova"
MAX_BODY_BYTES = 1 << 20

OFFLINE_LABEL = "[testo fisso del servizio di prova, nessun modello consultato]"

# What the research tool is given back: every required member, values the tool's schema allows.
OFFLINE_RESEARCH = {
    "company_summary": OFFLINE_LABEL + " Azienda di prova: questo riassunto non viene da una ricerca vera. "
                       "Serve solo a provare il percorso completo senza servizi esterni.",
    "relevant_signals": [
        "Segnale di prova uno (testo fisso, non ricercato)",
        "Segnale di prova due (testo fisso, non ricercato)",
        "Segnale di prova tre (testo fisso, non ricercato)",
    ],
    "sources": ["https://example.com/prova"],
    "reliability_score": 50,
    "reliability_flags": ["company_info_sparse"],
}

# A draft that keeps the drafting rules: a subject of 4 to 9 words without "!", a body of 80 to
# 200 words in one register, no dash, no list, one invitation and one closing, and no capitalised
# word that could pass for a name the model made up.
OFFLINE_SUBJECT = "Una mail di prova scritta senza modello"
OFFLINE_BODY = (
    "Buongiorno,\n\n"
    "questa mail è un testo fisso del servizio di prova: nessun modello linguistico l'ha scritta e "
    "nessuna ricerca vera sta dietro alle sue parole: serve soltanto a provare il percorso completo "
    "del programma su un solo computer, dalla lettura del foglio dei contatti fino all'invio e alla "
    "lettura della mail da parte del destinatario.\n\n"
    "Se sta leggendo queste righe, la generazione, la revisione e l'invio hanno funzionato come "
    "previsto. Con un modello vero, al posto di questo testo il programma scriverà una mail "
    "personale, scritta a partire dalla ricerca sull'azienda e dall'offerta della campagna.\n\n"
    "Le andrebbe di provare anche la risposta a questa mail, per vedere come il programma la "
    "riconosce?\n\n"
    "Cordiali saluti"
)
# One reply for every call without tools: the drafting reads "subject" and "body", the offer
# judge "score" and "verdict", the search-query writers "queries".
OFFLINE_TEXT = json.dumps({
    "subject": OFFLINE_SUBJECT,
    "body": OFFLINE_BODY,
    "score": 50,
    "verdict": "Giudizio di prova: testo fisso, nessun modello consultato.",
    "queries": ["ricerca di prova uno", "ricerca di prova due", "ricerca di prova tre"],
}, ensure_ascii=False)


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def iso(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).isoformat(timespec="seconds")


class SigningKey:
    """An ES256 key made at start-up, with its published form."""

    def __init__(self):
        self.kid = "prova-" + secrets.token_hex(4)
        self.private = ec.generate_private_key(ec.SECP256R1())
        numbers = self.private.public_key().public_numbers()
        self.jwk = {"kty": "EC", "crv": "P-256", "alg": "ES256", "use": "sig", "kid": self.kid,
                    "x": b64url(numbers.x.to_bytes(32, "big")), "y": b64url(numbers.y.to_bytes(32, "big"))}

    def token(self, claims):
        header = {"alg": "ES256", "typ": "JWT", "kid": self.kid}
        signing_input = b64url(json.dumps(header).encode()) + "." + b64url(json.dumps(claims).encode())
        r, s = decode_dss_signature(self.private.sign(signing_input.encode(), ec.ECDSA(hashes.SHA256())))
        return signing_input + "." + b64url(r.to_bytes(32, "big") + s.to_bytes(32, "big"))

    def claims_of(self, token):
        """The claims of a token this key signed and that has not expired, else None."""
        try:
            header, payload, signature = token.split(".")
            raw = b64url_decode(signature)
            if len(raw) != 64 or json.loads(b64url_decode(header)).get("kid") != self.kid:
                return None
            der = encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big"))
            self.private.public_key().verify(der, (header + "." + payload).encode(), ec.ECDSA(hashes.SHA256()))
            claims = json.loads(b64url_decode(payload))
        except (ValueError, InvalidSignature, UnicodeDecodeError, AttributeError):
            return None
        if not isinstance(claims, dict) or claims.get("exp", 0) < time.time():
            return None
        return claims


class Directory:
    """The accounts of the one organisation, their refresh tokens and memberships."""

    def __init__(self, accounts, password, access_ttl):
        self.lock = threading.Lock()
        self.key = SigningKey()
        self.access_ttl = access_ttl
        self.serial = itertools.count(1)
        self.members = {}  # membership id -> record
        self.passwords = {}  # e-mail -> password
        self.refresh = {}  # live refresh token -> e-mail
        self.used_refresh = set()
        for email, role in accounts:
            self.add(email, role, password)

    def add(self, email, role, password):
        n = next(self.serial)
        record = {"id": "m-%d" % n, "user_id": "user-%d" % n, "zarn_account_id": "acct-%d" % n, "email": email,
                  "role": role, "status": "active", "created_at": iso(time.time())}
        self.members[record["id"]] = record
        self.passwords[email] = password
        return record

    def by_email(self, email):
        return next((m for m in self.members.values() if m["email"] == email), None)

    def identity(self, member, exp):
        return {"user_id": member["user_id"], "email": member["email"], "valid_until": iso(exp),
                "zarn_account_id": member["zarn_account_id"], "status": member["status"],
                "organization_id": ORGANIZATION_ID, "organization_name": ORGANIZATION_NAME, "role": member["role"]}

    def issue(self, member):
        now = int(time.time())
        exp = now + self.access_ttl
        claims = {"sub": member["user_id"], "email": member["email"], "zarn_account_id": member["zarn_account_id"],
                  "status": member["status"], "role": member["role"], "organization_id": ORGANIZATION_ID,
                  "organization_name": ORGANIZATION_NAME, "exp": exp, "iat": now}
        refresh = "rt-" + secrets.token_urlsafe(24)
        self.refresh[refresh] = member["email"]
        return {"access_token": self.key.token(claims), "refresh_token": refresh, "token_type": "Bearer",
                "expires_in": self.access_ttl, "license": self.identity(member, exp)}


def error(status, code, message):
    return status, {"error_code": code, "message": message}


class Handler(BaseHTTPRequestHandler):
    server_version = "dev-account-service"
    directory = None
    offline_model = False

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.log_date_time_string(), fmt % args))

    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.answer()

    def do_PATCH(self):
        self.answer()

    def do_DELETE(self):
        self.answer()

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length > MAX_BODY_BYTES:
            raise ValueError("body too large")
        raw = self.rfile.read(length) if length else b""
        if not raw:
            return {}
        value = json.loads(raw)
        if not isinstance(value, dict):
            raise ValueError("the body is not a JSON object")
        return value

    def caller(self):
        """The member whose valid access token came with the request, else None."""
        auth = self.headers.get("Authorization") or ""
        if not auth.startswith("Bearer "):
            return None
        claims = self.directory.key.claims_of(auth[len("Bearer "):])
        if not claims:
            return None
        member = self.directory.by_email(claims.get("email"))
        return member if member and member["status"] == "active" else None

    def answer(self):
        try:
            status, payload = self.route(urlsplit(self.path).path, self.body())
        except (ValueError, UnicodeDecodeError) as e:
            status, payload = error(422, "validation_error", "Richiesta non valida: %s" % e)
        data = b"" if payload is None else json.dumps(payload, ensure_ascii=False).encode()
        self.send_response(status)
        if payload is not None:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def route(self, path, body):
        d = self.directory
        method = self.command
        if method == "GET" and path == "/.well-known/jwks.json":
            return 200, {"keys": [d.key.jwk]}
        with d.lock:
            if method == "POST" and path == "/v1/auth/login":
                member = d.by_email(body.get("email"))
                if not member or d.passwords.get(member["email"]) != body.get("password"):
                    return error(401, "invalid_credentials", "Credenziali non valide")
                if member["status"] != "active":
                    return error(403, "account_suspended", "Account sospeso")
                return 200, d.issue(member)
            if method == "POST" and path == "/v1/auth/refresh":
                token = body.get("refresh_token")
                if token in d.used_refresh:
                    return error(401, "refresh_reuse_detected", "Refresh token già usato")
                email = d.refresh.pop(token, None) if isinstance(token, str) else None
                if email is None:
                    return error(401, "invalid_refresh_token", "Refresh token sconosciuto")
                d.used_refresh.add(token)
                member = d.by_email(email)
                if not member or member["status"] != "active":
                    return error(403, "account_suspended", "Account sospeso")
                return 200, d.issue(member)
            if method == "POST" and path == "/v1/auth/logout":
                d.refresh.pop(body.get("refresh_token"), None)
                return 200, {}
            caller = self.caller()
            if caller is None:
                return error(401, "invalid_license", "Token di accesso non valido")
            if method == "GET" and path == "/v1/auth/me":
                claims = d.key.claims_of(self.headers["Authorization"][len("Bearer "):])
                return 200, d.identity(caller, claims["exp"])
            if path.startswith("/v1/org/members/"):
                return self.members(method, path[len("/v1/org/members/"):], body, caller)
        if self.offline_model and method == "POST" and path == "/v1/ai/chat/completions":
            return 200, chat_answer(body)
        if self.offline_model and method == "POST" and path == "/v1/ai/search":
            return 200, search_answer(body)
        return 404, {"detail": "Not Found"}

    def members(self, method, rest, body, caller):
        d = self.directory
        if caller["role"] == "member":
            return error(403, "forbidden", "Serve un ruolo owner o admin")
        if rest == "" and method == "GET":
            query = dict(p.split("=", 1) for p in urlsplit(self.path).query.split("&") if "=" in p)
            limit, offset = int(query.get("limit", 50)), int(query.get("offset", 0))
            items = list(d.members.values())
            return 200, {"items": items[offset:offset + limit], "total": len(items), "limit": limit, "offset": offset}
        if rest == "" and method == "POST":
            email = body.get("email")
            if not isinstance(email, str) or "@" not in email:
                return error(422, "validation_error", "E-mail non valida")
            if d.by_email(email):
                return error(409, "account_exists", "Operatore già presente")
            password = secrets.token_urlsafe(9)
            record = d.add(email, "member", password)
            return 201, dict(record, generated_password=password)
        member = d.members.get(rest.rstrip("/"))
        if member is None or not rest.endswith("/"):
            return error(404, "membership_not_found", "Operatore non trovato")
        if member["role"] == "owner":
            return error(403, "owner_protected", "L'owner non si gestisce da qui")
        if method == "PATCH":
            if set(body) - {"role", "status"}:
                return error(422, "validation_error", "Campi non previsti")
            if body.get("status") not in (None, "active", "suspended") or body.get("role") not in (None, "admin", "member"):
                return error(422, "validation_error", "Valore non valido")
            if member is caller and body.get("status") == "suspended":
                return error(403, "self_target_forbidden", "Non puoi sospendere te stesso")
            member.update({k: v for k, v in body.items() if v is not None})
            return 200, member
        if method == "DELETE":
            if member is caller:
                return error(403, "self_target_forbidden", "Non puoi rimuovere te stesso")
            del d.members[member["id"]]
            d.passwords.pop(member["email"], None)
            return 204, None
        return 405, {"detail": "Method Not Allowed"}


def chat_answer(body):
    tools = body.get("tools") or []
    message = {"role": "assistant", "content": OFFLINE_TEXT}
    if tools:
        name = (tools[0].get("function") or {}).get("name", "") if isinstance(tools[0], dict) else ""
        message = {"role": "assistant", "content": None, "tool_calls": [{
            "id": "call-prova", "type": "function",
            "function": {"name": name, "arguments": json.dumps(OFFLINE_RESEARCH, ensure_ascii=False)}}]}
    return {"id": "prova", "object": "chat.completion", "model": str(body.get("model", "")),
            "choices": [{"index": 0, "message": message, "finish_reason": "tool_calls" if tools else "stop"}],
            "usage": {"prompt_tokens": 0, "completion_tokens": 0, "total_tokens": 0}}


def search_answer(body):
    query = str(body.get("q", ""))
    return {"searchParameters": {"q": query}, "organic": [{
        "title": "Risultato di prova per: " + query, "link": "https://example.com/prova", "position": 1,
        "snippet": OFFLINE_LABEL + " Nessuna ricerca sul web è stata fatta."}]}


def account(text):
    email, _, role = text.partition("=")
    role = role or "owner"
    if "@" not in email or role not in ROLES:
        raise argparse.ArgumentTypeError("expected EMAIL=ROLE with ROLE one of " + ", ".join(ROLES))
    return email, role


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--port", type=int, default=8765, help="port on 127.0.0.1 (0: any free port; default 8765)")
    parser.add_argument("--account", type=account, action="append", metavar="EMAIL=ROLE",
                        help="an account and its role (owner, admin or member); repeatable "
                             "(default: owner@example.com=owner)")
    parser.add_argument("--password", default="prova", help="the password of every account (default: prova)")
    parser.add_argument("--access-ttl", type=int, default=3600, help="seconds a session token lasts (default 3600)")
    parser.add_argument("--offline-model", action="store_true",
                        help="also answer the model gateway and web search with fixed, labelled texts")
    args = parser.parse_args()

    accounts = args.account or [("owner@example.com", "owner")]
    Handler.directory = Directory(accounts, args.password, args.access_ttl)
    Handler.offline_model = args.offline_model
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    port = server.server_address[1]
    for email, role in accounts:
        print("account: %s (%s), password: %s" % (email, role, args.password))
    if args.offline_model:
        print("model gateway and web search: fixed texts, no outside service")
    print("CLOUD_BASE_URL=http://127.0.0.1:%d" % port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    server.server_close()


if __name__ == "__main__":
    main()
