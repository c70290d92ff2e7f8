#!/usr/bin/env python3
"""Clients for the fault scripts (standard library only).

  faultload.py token BASE ACCOUNT             creates the account if needed, prints a login token
  faultload.py probe BASE SECONDS LOG         a login every 0.2 s; one line per answer:
                                              "<start> <elapsed> <http status> <code>"
  faultload.py edits TOKEN SECONDS WORKERS BASE [BASE...]
                                              random tree edits spread over the servers; prints
                                              "applied=N refused=N failed=N" (failed: no answer,
                                              not HTTP 200, or not our JSON); with
                                              FAULTLOAD_REFUSALS=FILE set, the msg of every
                                              refused answer goes to FILE, one a line; with
                                              FAULTLOAD_FAILURES=FILE, every failed request goes
                                              to FILE as "<time> <status> <method> <url> <body>"
  faultload.py hold HOST PORT IDLE SECONDS     IDLE keep-alive connections that made one request and
                                              stay idle, and one client sending its header one
                                              byte per second, for SECONDS; prints how many idle
                                              connections the server still held at the end
  faultload.py latency URL COUNT              COUNT sequential GETs; prints "max=... median=..."
                                              in milliseconds, and exits 1 if any failed
  faultload.py contracts TOKEN COUNT BASE [BASE...]
                                              as an admin of a project: a bid section, then COUNT
                                              contracts with numbers of their own and COUNT racing
                                              for one number, then 2*COUNT returns of 1.00 on one
                                              contract, each idempotency key sent twice, all
                                              spread over the servers; prints "created=N
                                              same_number_won=N returned=TOTAL failed=N"
"""
import json
import os
import socket
import random
import sys
import threading
import time
import urllib.error
import urllib.request


def call(base, method, path, body=None, token=None, timeout=30):
    """(http status, parsed JSON or None); status 0 when no answer came."""
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(base + path, data=data, method=method)
    request.add_header("Content-Type", "application/json")
    if token:
        request.add_header("Authorization", "Bearer " + token)
    try:
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            status, raw = answer.status, answer.read()
    except urllib.error.HTTPError as error:
        status, raw = error.code, error.read()
    except (OSError, urllib.error.URLError):
        return 0, None
    try:
        return status, json.loads(raw)
    except ValueError:
        return status, None


def token(base, account):
    credentials = {"account": account, "password": "faults1"}
    call(base, "POST", "/api/login/create/account", credentials)
    status, answer = call(base, "POST", "/api/login", credentials)
    if not answer or answer.get("code") != 0:
        sys.exit("login failed: %s %s" % (status, answer))
    print(answer["result"]["token"])


def probe(base, seconds, log_path):
    end = time.time() + seconds
    with open(log_path, "w") as log:
        while time.time() < end:
            start = time.time()
            status, answer = call(base, "POST", "/api/login",
                                  {"account": "prober", "password": "faults1"})
            code = answer.get("code") if isinstance(answer, dict) else "none"
            log.write("%.3f %.3f %d %s\n" % (start, time.time() - start, status, code))
            log.flush()
            time.sleep(0.2)


def section_ids(node, out):
    """Encrypted ids of every node of the tree view, the virtual root included."""
    if isinstance(node, dict):
        if node.get("id"):
            out.append(node["id"])
        for child in node.get("children") or []:
            section_ids(child, out)
    elif isinstance(node, list):
        for item in node:
            section_ids(item, out)


def edits(token_text, seconds, workers, bases):
    counts = {"applied": 0, "refused": 0, "failed": 0}
    refusals = []
    failures = []
    lock = threading.Lock()
    end = time.time() + seconds

    def worker(number):
        rnd = random.Random(number)
        ids = []
        while time.time() < end:
            base = bases[number % len(bases)] if rnd.random() < 0.5 else rnd.choice(bases)
            if not ids or rnd.random() < 0.1:
                status, view = call(base, "GET", "/api/contract/section/all")
                ids = []
                section_ids(view.get("result") if isinstance(view, dict) else None, ids)
                if not ids:
                    with lock:
                        counts["failed"] += 1
                        failures.append("%.3f %d GET %s/api/contract/section/all %s" %
                                        (time.time(), status, base, json.dumps(view)[:200]))
                    time.sleep(0.1)
                    continue
            section = rnd.choice(ids)
            kind = rnd.randrange(7)
            restorable = []
            if kind == 6:
                # Undo one of the recent deletions that can still be restored.
                status, page = call(base, "GET", "/api/contract/section/history?operation=delete",
                                    None, token_text)
                if isinstance(page, dict) and isinstance(page.get("data"), dict):
                    restorable = [entry["historyId"] for entry in page["data"].get("list") or []
                                  if entry.get("restorable")]
            if restorable:
                request = ("POST", "/api/contract/section/restore",
                           {"historyId": rnd.choice(restorable)})
            elif kind <= 1:
                request = ("POST", "/api/contract/section/add", {"id": section, "name": "load"})
            elif kind == 2:
                request = ("POST", "/api/contract/section/serial",
                           {"id": section, "operation": rnd.choice(["upSerial", "downSerial"])})
            elif kind == 3:
                request = ("POST", "/api/contract/section/depth",
                           {"id": section, "operation": rnd.choice(["upDepth", "downDepth"])})
            elif kind == 4:
                request = ("POST", "/api/contract/section/serial/update",
                           {"id": section, "serial": rnd.randint(1, 9)})
            else:
                request = ("DELETE", "/api/contract/section", {"id": section})
            status, answer = call(base, request[0], request[1], request[2], token_text)
            outcome = "failed"
            if status == 200 and isinstance(answer, dict) and answer.get("code") in (0, -1):
                outcome = "applied" if answer["code"] == 0 else "refused"
            with lock:
                counts[outcome] += 1
                if outcome == "refused":
                    refusals.append(str(answer.get("msg")))
                elif outcome == "failed":
                    failures.append("%.3f %d %s %s%s %s" % (time.time(), status, request[0], base,
                                                           request[1], json.dumps(answer)[:200]))

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(workers)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if os.environ.get("FAULTLOAD_REFUSALS"):
        with open(os.environ["FAULTLOAD_REFUSALS"], "a") as out:
            out.writelines(text.replace("\n", " ") + "\n" for text in refusals)
    if os.environ.get("FAULTLOAD_FAILURES"):
        with open(os.environ["FAULTLOAD_FAILURES"], "a") as out:
            out.writelines(line + "\n" for line in failures)
    print("applied=%(applied)d refused=%(refused)d failed=%(failed)d" % counts)


def latency(url, count):
    times, failed = [], 0
    for _ in range(count):
        start = time.time()
        try:
            with urllib.request.urlopen(url, timeout=10) as answer:
                answer.read()
                failed += answer.status != 200
        except (OSError, urllib.error.URLError):
            failed += 1
        times.append((time.time() - start) * 1000)
    times.sort()
    print("max=%.1f median=%.1f failed=%d" % (times[-1], times[len(times) // 2], failed))
    sys.exit(1 if failed else 0)


def hold(host, port, idle, seconds):
    request = b"GET /api/oss/signature HTTP/1.1\r\nHost: x\r\n\r\n"
    connections = []
    for _ in range(idle):
        conn = socket.create_connection((host, port), timeout=10)
        conn.sendall(request)
        conn.recv(65536)  # the answer; the connection then stays open and idle
        connections.append(conn)
    print("holding %d idle connections" % len(connections), flush=True)
    slow = socket.create_connection((host, port), timeout=10)
    end = time.time() + seconds
    header = b"GET /api/oss/signature HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"s" * 1000
    sent = 0
    while time.time() < end:
        try:
            slow.sendall(header[sent % len(header):sent % len(header) + 1])
        except OSError:
            break  # the server gave up on it: fine
        sent += 1
        time.sleep(1)
    alive = 0
    for conn in connections:
        conn.setblocking(False)
        try:
            alive += conn.recv(1) != b""
        except BlockingIOError:
            alive += 1
        except OSError:
            pass
        conn.close()
    slow.close()
    print("slow client sent %d bytes; %d idle connections still open" % (sent, alive))


def contracts(token_text, count, bases):
    """Contract creation from several instances at once (the account must be a project admin)."""
    status, root = call(bases[0], "GET", "/api/contract/section/all")
    top = root["result"][0]["id"]
    status, bid = call(bases[0], "POST", "/api/ledger/bidsection",
                       {"parentId": top, "name": "集群标段"}, token_text)
    if not bid or bid.get("code") != 0:
        sys.exit("bid section: %s %s" % (status, bid))
    bidsection = bid["data"]["bidsectionId"]
    status, sections = call(bases[0], "GET", "/api/ledger/sections?bidsectionId=%s&treeType=1"
                            % bidsection, token=token_text)
    parent = sections["data"]["children"][0]["children"][0]["id"]
    results = {"created": 0, "same": 0, "failed": 0}
    lock = threading.Lock()

    created = []

    def create(number, code):
        base = bases[number % len(bases)]
        body = {"bidsectionId": bidsection, "parentId": parent, "name": "合同" + code,
                "code": code, "price": "1000.00", "contractsType": 1}
        status, answer = call(base, "POST", "/api/ledger/contract", body, token_text)
        with lock:
            if status != 200 or not answer:
                results["failed"] += 1
            elif answer.get("code") == 0:
                results["same" if code == "SAME" else "created"] += 1
                created.append(answer["data"]["id"])
            elif code != "SAME" or answer.get("msg") != "合同编号已存在":
                results["failed"] += 1

    threads = [threading.Thread(target=create, args=(n, "C-%d" % n)) for n in range(count)]
    threads += [threading.Thread(target=create, args=(n, "SAME")) for n in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    # Returns on one contract from every server at once; each key goes out twice, to different
    # servers, and must be recorded once.
    def pay(number):
        base = bases[number % len(bases)]
        body = {"contractId": created[0], "time": "2026-05-01", "price": "1.00"}
        request = urllib.request.Request(base + "/api/ledger/contract/return",
                                         data=json.dumps(body).encode(), method="POST")
        request.add_header("Content-Type", "application/json")
        request.add_header("Authorization", "Bearer " + token_text)
        request.add_header("Idempotency-Key", "cluster-return-%d" % (number // 2))
        try:
            with urllib.request.urlopen(request, timeout=30) as answer:
                ok = json.loads(answer.read()).get("code") == 0
        except urllib.error.HTTPError as error:
            ok = error.code == 409  # the key's first request still running
        except (OSError, ValueError):
            ok = False
        if not ok:
            with lock:
                results["failed"] += 1

    payers = [threading.Thread(target=pay, args=(n,)) for n in range(2 * count)]
    for thread in payers:
        thread.start()
    for thread in payers:
        thread.join()
    # A node applies the others' commits a moment later: read until every server shows the same
    # total three times in a row.
    seen = []
    for _ in range(100):
        totals = set()
        for base in bases:
            status, contract = call(base, "GET", "/api/ledger/contract?id=" + created[0],
                                    token=token_text)
            totals.add(contract["data"]["returned"] if contract and contract.get("code") == 0
                       else "?")
        seen.append(totals)
        if len(seen) >= 3 and all(t == totals and len(t) == 1 for t in seen[-3:]):
            break
        time.sleep(0.2)
    returned = "/".join(sorted(seen[-1]))
    print("created=%d same_number_won=%d returned=%s failed=%d"
          % (results["created"], results["same"], returned, results["failed"]))


def main(argv):
    command = argv[1]
    if command == "token":
        token(argv[2], argv[3])
    elif command == "probe":
        probe(argv[2], float(argv[3]), argv[4])
    elif command == "edits":
        edits(argv[2], float(argv[3]), int(argv[4]), argv[5:])
    elif command == "hold":
        hold(argv[2], int(argv[3]), int(argv[4]), float(argv[5]))
    elif command == "latency":
        latency(argv[2], int(argv[3]))
    elif command == "contracts":
        contracts(argv[2], int(argv[3]), argv[4:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
