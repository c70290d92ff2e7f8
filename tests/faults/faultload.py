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
  faultload.py close TOKEN ROUNDS PAYERS BASE [BASE...]
                                              as an admin of a project: ROUNDS times a fresh
                                              expenditure contract (code CLOSE-n), PAYERS payments
                                              of 1.00 on it spread over the servers and its close
                                              through BASE n mod the count, all let go at once.
                                              The close must succeed and the contract read closed
                                              and locked; every payment is answered success (on an
                                              open contract) or "合同已关闭", and the rows and paid
                                              are those answered success. Prints "rounds=N paid=N
                                              refused_closed=N failed=N"
  faultload.py ledger TOKEN BIDSECTIONS CONTRACTS BASE
                                              as an admin of a project: BIDSECTIONS bid sections,
                                              each with CONTRACTS income and CONTRACTS expenditure
                                              contracts (at most 10) of a price the money clients
                                              never reach; prints them as JSON (one object a
                                              line: id, kind, bid)
  faultload.py money TOKEN SECONDS WORKERS CONTRACTS LOG BASE [BASE...]
                                              keyed returns (income) and payments (expenditure) of
                                              random amounts on the contracts of the file
                                              CONTRACTS, worker n on BASE n mod the count; with
                                              FAULTLOAD_HOT=1 half the workers (two of every
                                              four, so through every BASE) pay on the first
                                              contract and the others on the other ones. Each
                                              request goes to LOG as one JSON line (key, path,
                                              body, status, code, answer); prints "ok=N
                                              refused=N unanswered=N"
  faultload.py settle TOKEN CONTRACTS LOG BASE
                                              sends every logged request again with its key:
                                              those answered with code 0 must come back as the
                                              same bytes with "Idempotent-Replayed: true"; the
                                              others end written once, either before (replayed)
                                              or now. Then each contract's row count and total
                                              must be those of the keys that ended written;
                                              prints "replayed=N written_before=N written_now=N
                                              rows=N" or exits 1 with what differs
"""
import http.client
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
    failures = []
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
                failures.append("create %s: %s %s" % (code, status, answer))
            elif answer.get("code") == 0:
                results["same" if code == "SAME" else "created"] += 1
                created.append(answer["data"]["id"])
            elif code != "SAME" or answer.get("msg") != "合同编号已存在":
                results["failed"] += 1
                failures.append("create %s: %s %s" % (code, status, answer))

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
        what = ""
        try:
            with urllib.request.urlopen(request, timeout=30) as answer:
                what = answer.read()
                ok = json.loads(what).get("code") == 0
        except urllib.error.HTTPError as error:
            what = "HTTP %d %s" % (error.code, error.read())
            ok = error.code == 409  # the key's first request still running
        except (OSError, ValueError) as error:
            what = repr(error)
            ok = False
        if not ok:
            with lock:
                results["failed"] += 1
                failures.append("return %d via %s: %s" % (number, base, what))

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
    for failure in failures:
        print("failed " + failure, file=sys.stderr)
    print("created=%d same_number_won=%d returned=%s failed=%d"
          % (results["created"], results["same"], returned, results["failed"]))


def close_race(token_text, rounds, payers, bases):
    """A close racing payments on one contract, from several instances at once."""
    status, root = call(bases[0], "GET", "/api/contract/section/all")
    top = root["result"][0]["id"]
    status, bid = call(bases[0], "POST", "/api/ledger/bidsection",
                       {"parentId": top, "name": "关闭标段"}, token_text)
    if not bid or bid.get("code") != 0:
        sys.exit("bid section: %s %s" % (status, bid))
    bidsection = bid["data"]["bidsectionId"]
    status, sections = call(bases[0], "GET", "/api/ledger/sections?bidsectionId=%s&treeType=2"
                            % bidsection, token=token_text)
    parent = sections["data"]["children"][0]["children"][0]["id"]
    counts = {"paid": 0, "refused_closed": 0, "failed": 0}
    failures = []
    for n in range(rounds):
        code = "CLOSE-%d" % n
        status, made = call(bases[0], "POST", "/api/ledger/contract",
                            {"bidsectionId": bidsection, "parentId": parent, "name": "关闭合同" + code,
                             "code": code, "price": "1000.00", "contractsType": 2}, token_text)
        if not made or made.get("code") != 0:
            sys.exit("contract: %s %s" % (status, made))
        contract = made["data"]["id"]
        start = threading.Barrier(payers + 1)
        answers = [None] * (payers + 1)

        def send(i):
            if i == payers:
                request = (bases[n % len(bases)], "/api/ledger/contract/close", {"id": contract})
            else:
                request = (bases[i % len(bases)], "/api/ledger/contract/payment",
                           {"contractId": contract, "time": "2026-05-01", "price": "1.00",
                            "way": "转账"})
            start.wait()
            answers[i] = call(request[0], "POST", request[1], request[2], token_text)

        threads = [threading.Thread(target=send, args=(i,)) for i in range(payers + 1)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        status, closed = answers[payers]
        if status != 200 or not closed or closed.get("code") != 0:
            failures.append("%s close: %s %s" % (code, status, closed))
        ok = 0
        for status, answer in answers[:payers]:
            # A payment taken reports the contract as it left it: never closed.
            if (status == 200 and answer and answer.get("code") == 0
                    and answer["data"]["contract"]["status"] != 2):
                ok += 1
            elif status == 200 and answer and answer.get("msg") == "合同已关闭":
                counts["refused_closed"] += 1
            else:
                failures.append("%s payment: %s %s" % (code, status, answer))
        counts["paid"] += ok
        status, read = call(bases[-1], "GET", "/api/ledger/contract?id=" + contract,
                            token=token_text)
        read = read.get("data") if read and read.get("code") == 0 else {}
        status, page = call(bases[0], "GET", "/api/ledger/contract/payments?contractId=%s"
                            "&page=1&pageSize=1" % contract, token=token_text)
        rows = page["data"]["total"] if page and page.get("code") == 0 else None
        seen = (read.get("status"), read.get("locking"), read.get("paid"), rows)
        if seen != (2, 1, cents_text(100 * ok), ok):
            failures.append("%s read as status, locking, paid, rows %s; %d payments answered "
                            "success" % (code, seen, ok))
    counts["rounds"], counts["failed"] = rounds, len(failures)
    for failure in failures:
        print("failed " + failure, file=sys.stderr)
    print("rounds=%(rounds)d paid=%(paid)d refused_closed=%(refused_closed)d failed=%(failed)d"
          % counts)


def ledger(token_text, bidsections, count, base):
    """Bid sections and contracts for the money clients; one JSON object a line."""
    status, root = call(base, "GET", "/api/contract/section/all")
    top = root["result"][0]["id"]
    made = []
    for b in range(bidsections):
        status, bid = call(base, "POST", "/api/ledger/bidsection",
                           {"parentId": top, "name": "资金标段%d" % b}, token_text)
        if not bid or bid.get("code") != 0:
            sys.exit("bid section: %s %s" % (status, bid))
        bidsection = bid["data"]["bidsectionId"]
        for kind in (1, 2):
            status, sections = call(base, "GET", "/api/ledger/sections?bidsectionId=%s&treeType=%d"
                                    % (bidsection, kind), token=token_text)
            parent = sections["data"]["children"][0]["children"][0]["id"]
            for n in range(count):
                code = "M-%d-%d-%d" % (b, kind, n)
                # A price no burst reaches (no payment is refused as an over-payment), and of
                # which a bid section's total still holds ten.
                body = {"bidsectionId": bidsection, "parentId": parent, "name": "资金合同" + code,
                        "code": code, "price": "999999999.00", "contractsType": kind}
                status, answer = call(base, "POST", "/api/ledger/contract", body, token_text)
                if not answer or answer.get("code") != 0:
                    sys.exit("contract: %s %s" % (status, answer))
                made.append({"id": answer["data"]["id"], "kind": kind, "bid": bidsection})
    for contract in made:
        print(json.dumps(contract))


def keyed_post(base, path, body, token_text, key, timeout=30):
    """(http status, answer text or None, replayed); status 0 when no answer came."""
    request = urllib.request.Request(base + path, data=json.dumps(body).encode(), method="POST")
    request.add_header("Content-Type", "application/json")
    request.add_header("Authorization", "Bearer " + token_text)
    request.add_header("Idempotency-Key", key)
    try:
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            status, raw, headers = answer.status, answer.read(), answer.headers
    except urllib.error.HTTPError as error:
        status, raw, headers = error.code, error.read(), error.headers
    except (OSError, urllib.error.URLError, http.client.HTTPException):
        return 0, None, False
    return status, raw.decode("utf-8", "replace"), headers.get("Idempotent-Replayed") == "true"


def code_of(text):
    try:
        answer = json.loads(text)
    except (TypeError, ValueError):
        return None
    return answer.get("code") if isinstance(answer, dict) else None


MONEY_PATHS = {1: "/api/ledger/contract/return", 2: "/api/ledger/contract/payment"}
MONEY_LISTS = {1: "/api/ledger/contract/returns", 2: "/api/ledger/contract/payments"}
MONEY_TOTALS = {1: "returned", 2: "paid"}


def read_lines(path):
    with open(path) as lines:
        return [json.loads(line) for line in lines if line.strip()]


def cents_text(cents):
    return "%d.%02d" % (cents // 100, cents % 100)


def money(token_text, seconds, workers, contracts_path, log_path, bases):
    contracts = read_lines(contracts_path)
    hot = os.environ.get("FAULTLOAD_HOT") == "1" and len(contracts) > 1
    run = "%x%x" % (int(time.time() * 1000), os.getpid())
    counts = {"ok": 0, "refused": 0, "unanswered": 0}
    lock = threading.Lock()
    end = time.time() + seconds
    log = open(log_path, "a")

    def worker(number):
        rnd = random.Random(number)
        base = bases[number % len(bases)]
        sent = 0
        while time.time() < end:
            if hot:
                contract = contracts[0] if number // 2 % 2 == 0 else rnd.choice(contracts[1:])
            else:
                contract = rnd.choice(contracts)
            cents = rnd.randint(1, 99999)
            body = {"contractId": contract["id"], "time": "2026-05-%02d" % rnd.randint(1, 28),
                    "price": cents_text(cents), "way": "转账"}
            key = "%s-%d-%d" % (run, number, sent)
            sent += 1
            path = MONEY_PATHS[contract["kind"]]
            status, text, _ = keyed_post(base, path, body, token_text, key)
            code = code_of(text)
            outcome = ("ok" if status == 200 and code == 0 else
                       "unanswered" if status == 0 else "refused")
            with lock:
                counts[outcome] += 1
                log.write(json.dumps({"key": key, "path": path, "body": body, "contract": contract,
                                      "cents": cents, "status": status, "code": code,
                                      "answer": text}, ensure_ascii=False) + "\n")
            if outcome == "unanswered":
                time.sleep(0.1)  # the server is down: try again shortly

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(workers)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    log.close()
    print("ok=%(ok)d refused=%(refused)d unanswered=%(unanswered)d" % counts)


def settle(token_text, contracts_path, log_path, base):
    contracts = read_lines(contracts_path)
    entries = read_lines(log_path)
    problems = []
    counts = {"replayed": 0, "written_before": 0, "written_now": 0}
    expected = {contract["id"]: [0, 0] for contract in contracts}
    lock = threading.Lock()

    def replay(entry):
        status, text, replayed = keyed_post(base, entry["path"], entry["body"], token_text,
                                            entry["key"])
        answered = entry["status"] == 200 and entry["code"] == 0
        with lock:
            if answered:
                if status != 200 or not replayed or text != entry["answer"]:
                    problems.append("key %s answered %s, replayed as %d %s (replayed=%s)" % (
                        entry["key"], entry["answer"], status, text, replayed))
                counts["replayed"] += 1
            elif status != 200 or code_of(text) != 0:
                problems.append("key %s (first %d %s) not written on its repeat: %d %s" % (
                    entry["key"], entry["status"], entry["answer"], status, text))
                return
            else:
                counts["written_before" if replayed else "written_now"] += 1
            tally = expected[entry["contract"]["id"]]
            tally[0] += 1
            tally[1] += entry["cents"]

    pending = list(entries)

    def replayer():
        while True:
            with lock:
                if not pending:
                    return
                entry = pending.pop()
            replay(entry)

    threads = [threading.Thread(target=replayer) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    rows = 0
    for contract in contracts:
        count, cents = expected[contract["id"]]
        rows += count
        kind = contract["kind"]
        status, page = call(base, "GET", "%s?contractId=%s&page=1&pageSize=1"
                            % (MONEY_LISTS[kind], contract["id"]), token=token_text)
        stored = page["data"]["total"] if page and page.get("code") == 0 else None
        status, read = call(base, "GET", "/api/ledger/contract?id=" + contract["id"],
                            token=token_text)
        total = read["data"][MONEY_TOTALS[kind]] if read and read.get("code") == 0 else None
        if stored != count or total != cents_text(cents):
            problems.append("contract %s: %s rows totalling %s, expected %d totalling %s" % (
                contract["id"], stored, total, count, cents_text(cents)))
    for problem in problems[:20]:
        print(problem, file=sys.stderr)
    print("replayed=%(replayed)d written_before=%(written_before)d written_now=%(written_now)d"
          % counts + " rows=%d" % rows)
    sys.exit(1 if problems else 0)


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
    elif command == "close":
        close_race(argv[2], int(argv[3]), int(argv[4]), argv[5:])
    elif command == "ledger":
        ledger(argv[2], int(argv[3]), int(argv[4]), argv[5])
    elif command == "money":
        money(argv[2], float(argv[3]), int(argv[4]), argv[5], argv[6], argv[7:])
    elif command == "settle":
        settle(argv[2], argv[3], argv[4], argv[5])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
