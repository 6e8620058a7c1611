#!/usr/bin/python3
"""usage: imap_fake.py PORT CERT KEY SCENARIO.json
A scripted IMAP server over implicit TLS (asyncio) for the IMAP client's tests. It prints
'listening ...' when ready, then one line per command it reads ('cmd TAG NAME ARGS', LOGIN's
arguments shown only as 'login user=... password=...' after decoding, for the tests to check).

The scenario (JSON):
  capabilities   text after '[CAPABILITY ' in the greeting; absent: no capabilities in it
  login          "OK" | "NO" (default OK); password: the one password accepted (default any)
  login_capabilities  text after '[CAPABILITY ' in LOGIN's OK; absent: no code in it
  examine        "OK" | "NO"; uid_validity (default 1), announced with UIDNEXT (the highest
                 UID plus one) unless null
  uids           {"N": uid}: a message's UID (default: its number); a FETCH asking for UID
                 gets "UID n" before its literal
  search         "OK" | "NO" | "STALL"; numbers: the hits, in order
  messages       {"N": {"header": text, "body": text}}
  header_faults  {"N": fault}   body_faults {"N": fault}
     fault: "BAD", "NO", "EMPTY" (OK without data), "BROKEN" (a literal cut short, then the
            connection closed), "HUGE" (a literal of 99999999999 bytes announced), "STALL"
            (no answer), "NOLITERAL" (a FETCH item without literal), "NOBYE" (NO, then the
            session ended); with "_ONCE" after it, only the first fetch of that kind fails
  A FETCH of a set with "(UID)" answers each message's UID; UID FETCH finds the message by its
  UID (nothing for an unknown one) and answers as FETCH does, UID first. A body item
  "BODY.PEEK[]<0.N>" gets at most N bytes.
  replies        {"COMMAND TEXT PREFIX": answer}: for a command (other than LOGIN) whose text after
                 the tag starts with a key (the longest wins), the answer is sent as it stands
                 with {TAG} replaced by the command's tag; "STALL" sends nothing, "TRICKLE" one
                 byte of an endless line every trickle_seconds (default 2)
A literal inside any other command ({N} answered with a continuation request, or {N+}) is read
and shown as 'literal N sync|plus HEX' before the command's line; the command's text keeps the
size marker and goes on after the literal.
"""
import asyncio, json, ssl, sys

port, cert, key, scenario_file = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
S = json.load(open(scenario_file, encoding="utf-8"))
FIRED = set()  # the "_ONCE" faults already served, across sessions


def fault_of(kind, number):
    fault = S.get(kind, {}).get(number)
    if fault and fault.endswith("_ONCE"):
        if (kind, number) in FIRED:
            return None
        FIRED.add((kind, number))
        return fault[:-len("_ONCE")]
    return fault


def uid_of(number):
    return int(S.get("uids", {}).get(number, number))


def numbers_of_set(text):
    known = sorted({int(k) for k in S.get("messages", {})} | {int(x) for x in S.get("numbers", []) if str(x).isdigit()})
    out = []
    for part in text.split(","):
        lo, _, hi = part.partition(":")
        lo = int(lo)
        hi = int(hi) if hi else lo
        out += [n for n in known if lo <= n <= hi]
    return out


def say(text):
    print(text, flush=True)


async def read_astring(reader, rest):
    """One IMAP string from `rest` (the line after the previous argument); returns (value, rest)."""
    rest = rest.lstrip(b" ")
    if rest.startswith(b'"'):
        out, i = bytearray(), 1
        while rest[i:i + 1] != b'"':
            if rest[i:i + 1] == b"\\":
                i += 1
            out += rest[i:i + 1]
            i += 1
        return bytes(out), rest[i + 1:]
    if rest.startswith(b"{"):
        end = rest.index(b"}")
        size_text = rest[1:end]
        plus = size_text.endswith(b"+")
        size = int(size_text.rstrip(b"+"))
        if not plus:
            return ("SYNC", size), None
        data = await reader.readexactly(size)
        line = await reader.readline()
        return data, line.rstrip(b"\r\n")
    word, _, tail = rest.partition(b" ")
    return word, (b" " + tail if tail else b"")


async def login_args(reader, writer, rest):
    values = []
    while len(values) < 2:
        value, after = await read_astring(reader, rest)
        if isinstance(value, tuple):
            writer.write(b"+ go ahead\r\n")
            await writer.drain()
            value = await reader.readexactly(value[1])
            after = (await reader.readline()).rstrip(b"\r\n")
        values.append(value)
        rest = after
    return values


def fetch_answer(number, item_name, data, fault, uid=None):
    n = number.encode()
    if uid is not None:
        item_name = b"UID " + str(uid).encode() + b" " + item_name
    if fault == "BAD":
        return None, b"BAD no such item"
    if fault == "NO":
        return b"", b"NO cannot fetch"
    if fault == "EMPTY":
        return b"", b"OK done"
    if fault == "NOLITERAL":
        return b"* " + n + b" FETCH (FLAGS (\\Seen))\r\n", b"OK done"
    if fault == "HUGE":
        return b"* " + n + b" FETCH (" + item_name + b" {99999999999}\r\nxx", b"OK done"
    payload = data.encode("utf-8", "surrogateescape")
    return b"* " + n + b" FETCH (" + item_name + b" {" + str(len(payload)).encode() + b"}\r\n" + payload + b")\r\n", b"OK done"


async def serve(reader, writer):
    caps = S.get("capabilities")
    greeting = b"* OK " + (b"[CAPABILITY " + caps.encode() + b"] " if caps else b"") + b"fake ready\r\n"
    writer.write(greeting)
    await writer.drain()
    messages = S.get("messages", {})
    try:
        while True:
            line = await reader.readline()
            if not line:
                break
            line = line.rstrip(b"\r\n")
            tag, _, rest = line.partition(b" ")
            name, _, args = rest.partition(b" ")
            name = name.upper()
            t = tag
            if name == b"LOGIN":
                user, password = await login_args(reader, writer, b" " + args)
                say("cmd %s LOGIN" % tag.decode())
                say("login user=%s password=%s" % (user.decode("utf-8", "replace"), password.decode("utf-8", "replace")))
                wanted = S.get("password")
                ok = S.get("login", "OK") == "OK" and (wanted is None or wanted.encode("utf-8") == password)
                login_caps = S.get("login_capabilities")
                ok_text = b" OK " + (b"[CAPABILITY " + login_caps.encode() + b"] " if login_caps else b"") + b"logged in\r\n"
                writer.write(t + (ok_text if ok else b" NO [AUTHENTICATIONFAILED] Authentication failed for alice@example.org\r\n"))
            else:
                tail = args
                while tail.endswith(b"}") and b"{" in tail:
                    size_text = tail[tail.rindex(b"{") + 1:-1]
                    plus = size_text.endswith(b"+")
                    if not size_text.rstrip(b"+").isdigit():
                        break
                    if not plus:
                        writer.write(b"+ go ahead\r\n")
                        await writer.drain()
                    data = await reader.readexactly(int(size_text.rstrip(b"+")))
                    say("literal %d %s %s" % (len(data), "plus" if plus else "sync", data.hex()))
                    tail = (await reader.readline()).rstrip(b"\r\n")
                    args += tail
                say("cmd %s %s %s" % (tag.decode(), name.decode(), args.decode("utf-8", "replace")))
            script = S.get("replies", {})
            text = (name + (b" " + args if args else b"")).decode("utf-8", "surrogateescape")
            hits = [k for k in script if text.startswith(k)] if name != b"LOGIN" else []
            if hits:
                answer = script[max(hits, key=len)]
                if answer == "STALL":
                    await asyncio.sleep(3600)
                if answer == "TRICKLE":
                    writer.write(b"* OK ")
                    while True:
                        await writer.drain()
                        await asyncio.sleep(S.get("trickle_seconds", 2))
                        writer.write(b"x")
                writer.write(answer.replace("{TAG}", tag.decode()).encode("utf-8", "surrogateescape"))
                if name == b"LOGOUT":
                    await writer.drain()
                    break
            elif name == b"LOGIN":
                pass
            elif name == b"CAPABILITY":
                writer.write(b"* CAPABILITY IMAP4rev1 " + (caps or "").encode() + b"\r\n" + t + b" OK done\r\n")
            elif name == b"EXAMINE":
                if S.get("examine", "OK") == "OK":
                    ids = b""
                    if S.get("uid_validity", 1) is not None:
                        numbers = [str(x) for x in S.get("numbers", []) if str(x).isdigit()]
                        uids = [int(S.get("uids", {}).get(k, k)) for k in list(messages) + numbers]
                        ids = b"* OK [UIDVALIDITY %d] valid\r\n* OK [UIDNEXT %d] next\r\n" % (
                            S.get("uid_validity", 1), max(uids, default=0) + 1)
                    writer.write(b"* FLAGS (\\Seen)\r\n* %d EXISTS\r\n" % len(messages) + ids + t + b" OK [READ-ONLY] done\r\n")
                else:
                    writer.write(t + b" NO no such mailbox\r\n")
            elif name == b"SEARCH":
                mode = S.get("search", "OK")
                if mode == "STALL":
                    await asyncio.sleep(3600)
                elif mode == "NO":
                    writer.write(t + b" NO search refused\r\n")
                else:
                    nums = " ".join(str(x) for x in S.get("numbers", []))
                    writer.write(b"* SEARCH" + (b" " + nums.encode() if nums else b"") + b"\r\n" + t + b" OK done\r\n")
            elif name == b"FETCH" and args.partition(b" ")[2].upper() == b"(UID)":
                for n in numbers_of_set(args.partition(b" ")[0].decode()):
                    writer.write(b"* %d FETCH (UID %d)\r\n" % (n, uid_of(str(n))))
                writer.write(t + b" OK done\r\n")
            elif name == b"FETCH" or (name == b"UID" and args.split(b" ")[0].upper() == b"FETCH"):
                by_uid = name == b"UID"
                number, _, item = (args.partition(b" ")[2] if by_uid else args).partition(b" ")
                if by_uid:
                    found = [k for k in set(messages) | {str(x) for x in S.get("numbers", [])} if str(uid_of(k)).encode() == number]
                    if not found:
                        writer.write(t + b" OK done\r\n")
                        await writer.drain()
                        continue
                    number = found[0].encode()
                header = item.upper() in (b"(RFC822.HEADER)", b"(UID RFC822.HEADER)")
                uid = uid_of(number.decode()) if by_uid or b"UID " in item.upper() else None
                fault = fault_of("header_faults" if header else "body_faults", number.decode())
                msg = messages.get(number.decode(), {"header": "", "body": ""})
                if fault == "NOBYE":
                    writer.write(t + b" NO cannot fetch\r\n* BYE FETCH failed\r\n")
                    await writer.drain()
                    writer.close()
                    return
                if fault == "STALL":
                    await asyncio.sleep(3600)
                if fault == "BROKEN":
                    writer.write(b"* " + number + b" FETCH (RFC822.HEADER {500}\r\nonly a few bytes")
                    await writer.drain()
                    writer.close()
                    return
                data = msg["header"] if header else msg["header"] + msg["body"]
                window = item.upper().partition(b"<0.")[2].partition(b">")[0]
                if not header and window.isdigit():
                    data = data.encode("utf-8", "surrogateescape")[:int(window)].decode("utf-8", "surrogateescape")
                item_name = b"RFC822.HEADER" if header else b"BODY[]<0>"
                untagged, status = fetch_answer(number.decode(), item_name, data, fault, uid)
                writer.write((untagged or b"") + t + b" " + status + b"\r\n")
            elif name == b"SELECT":
                writer.write(b"* %d EXISTS\r\n" % len(messages) + t + b" OK [READ-WRITE] done\r\n")
            elif name in (b"APPEND", b"EXPUNGE") or (name == b"UID" and args.split(b" ")[0].upper() in
                                                       (b"STORE", b"COPY", b"MOVE", b"EXPUNGE")):
                writer.write(t + b" OK done\r\n")
            elif name == b"NOOP":
                writer.write(t + b" OK done\r\n")
            elif name == b"CLOSE":
                writer.write(t + b" OK closed\r\n")
            elif name == b"LOGOUT":
                writer.write(b"* BYE bye\r\n" + t + b" OK done\r\n")
                await writer.drain()
                break
            else:
                writer.write(t + b" BAD unknown command\r\n")
            await writer.drain()
    except (ConnectionError, asyncio.IncompleteReadError, ssl.SSLError):
        pass
    finally:
        try:
            writer.close()
        except Exception:
            pass


async def main():
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, key)
    server = await asyncio.start_server(serve, "127.0.0.1", port, ssl=ctx)
    say("listening 127.0.0.1:%d" % port)
    async with server:
        await server.serve_forever()

asyncio.run(main())
