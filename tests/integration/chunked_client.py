"""A client of the resumable upload protocol (docs/upload-protocol.md), for the tests and the benchmark.

Run as a program it uploads one file: chunked_client.py PORT FILE [--parallel N] [--session ID] [--delay S].
"""
import argparse
import hashlib
import http.client
import json
import os
import queue
import sys
import threading
import time

SESSION_PATH = "/api/upload/session"


class Connection:
    """One keep-alive HTTP connection to the program (on 127.0.0.1 unless told otherwise), from the
    loopback address `source` when one is given (each such address is a peer of its own)."""

    def __init__(self, port, timeout=60, host="127.0.0.1", source=None):
        self.host = host
        self.port = port
        self.timeout = timeout
        self.source_address = (source, 0) if source else None
        self.http = None

    def request(self, method, path, body=None, headers=None):
        """(status, headers, reply body); one new connection is tried when a kept-alive one has gone stale."""
        for attempt in (0, 1):
            if self.http is None:
                self.http = http.client.HTTPConnection(self.host, self.port, timeout=self.timeout,
                                                       source_address=self.source_address)
            try:
                self.http.request(method, path, body=body, headers=headers or {})
                response = self.http.getresponse()
                data = response.read()
                if response.getheader("connection", "").lower() == "close":
                    self.close()
                return response.status, dict(response.getheaders()), data
            except (http.client.RemoteDisconnected, BrokenPipeError, ConnectionResetError):
                self.close()
                if attempt:
                    raise

    def json(self, method, path, value=None):
        body = None if value is None else json.dumps(value).encode()
        headers = {"Content-Type": "application/json"} if body is not None else {}
        status, _, data = self.request(method, path, body, headers)
        return status, (json.loads(data) if data else None)

    def close(self):
        if self.http is not None:
            self.http.close()
            self.http = None


def create(conn, name, size, content_type=None, last_modified=None):
    value = {"name": name, "size": size}
    if content_type is not None:
        value["type"] = content_type
    if last_modified is not None:
        value["last_modified"] = last_modified
    return conn.json("POST", SESSION_PATH, value)


def status(conn, session_id):
    return conn.json("GET", f"{SESSION_PATH}/{session_id}")


def put_chunk(conn, session_id, index, data, sha256=None):
    """(status, reply JSON) of one chunk; `sha256` overrides the true hash."""
    digest = sha256 if sha256 is not None else hashlib.sha256(data).hexdigest()
    status_code, _, reply = conn.request("PUT", f"{SESSION_PATH}/{session_id}/chunk/{index}", body=data,
                                         headers={"X-Chunk-SHA256": digest,
                                                  "Content-Type": "application/octet-stream"})
    return status_code, (json.loads(reply) if reply else None)


def read_chunk(path, session, index):
    with open(path, "rb") as f:
        f.seek(index * session["chunk_size"])
        return f.read(session["chunk_size"])


def send_chunks(port, path, session, indexes, parallel=3, delay=0.0, host="127.0.0.1"):
    """Sends the chunks over `parallel` connections; returns the reply that finished the file, if one did."""
    work = queue.Queue()
    for index in indexes:
        work.put(index)
    finished = []
    failures = []

    def worker():
        conn = Connection(port, host=host)
        try:
            while True:
                try:
                    index = work.get_nowait()
                except queue.Empty:
                    return
                code, reply = put_chunk(conn, session["id"], index, read_chunk(path, session, index))
                if code != 200:
                    failures.append((index, code, reply))
                    return
                if reply.get("status") == "success":
                    finished.append(reply)
                if delay:
                    time.sleep(delay)
        finally:
            conn.close()

    threads = [threading.Thread(target=worker) for _ in range(max(1, parallel))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        raise AssertionError(f"chunks refused: {failures!r}")
    return finished[0] if finished else None


def upload(port, path, name=None, parallel=3, content_type=None, host="127.0.0.1"):
    """Uploads a whole file; returns the final reply."""
    conn = Connection(port, host=host)
    try:
        code, session = create(conn, name or os.path.basename(path), os.path.getsize(path), content_type)
        if code != 201:
            raise AssertionError(f"session refused: {code} {session!r}")
    finally:
        conn.close()
    return send_chunks(port, path, session, session["missing"], parallel, host=host)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("file")
    parser.add_argument("--parallel", type=int, default=3)
    parser.add_argument("--session", help="carry on with this session instead of starting one")
    parser.add_argument("--delay", type=float, default=0.0, help="seconds to wait after each chunk")
    args = parser.parse_args()
    conn = Connection(args.port)
    if args.session:
        code, session = status(conn, args.session)
    else:
        code, session = create(conn, os.path.basename(args.file), os.path.getsize(args.file))
    conn.close()
    if code not in (200, 201):
        sys.exit(f"session: {code} {session!r}")
    print(json.dumps({"id": session["id"]}), flush=True)
    reply = send_chunks(args.port, args.file, session, session["missing"], args.parallel, args.delay)
    print(json.dumps(reply), flush=True)


if __name__ == "__main__":
    main()
