"""An S3-like HTTP server on 127.0.0.1 that serves objects by path-style GET and breaks on request.

Every GET is recorded (its path, headers and client port) and answered according to a plan: a list
of faults taken one per request, then a fault for every later request ("ok" answers normally):

  ok            206 with the range (200 with the whole object when no Range is given), or 412
                when If-Match names another ETag
  403, 404, 429, 500, 503
                that status with an S3 error document
  truncate      headers of the full answer, then half its body and a closed connection
  ignore_range  200 with the whole object
  stall         headers and one byte, then nothing until the server stops

Ranges that start at or after `stall_from` (when set) stall whatever the plan says.
"""

import re
import ssl
import threading
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ERROR_CODES = {403: "AccessDenied", 404: "NoSuchKey", 412: "PreconditionFailed",
               429: "SlowDown", 500: "InternalError", 503: "SlowDown"}


@dataclass
class Request:
    path: str
    headers: dict
    port: int


@dataclass
class StoredObject:
    data: bytes
    etag: str


@dataclass
class Plan:
    first: list = field(default_factory=list)
    then: str = "ok"

    def next_fault(self):
        return self.first.pop(0) if self.first else self.then


class FaultServer:
    """Serves `objects` ({"/bucket/key": bytes}) on an ephemeral port, over TLS with `tls`."""

    def __init__(self, objects, tls: ssl.SSLContext | None = None):
        self.objects = {path: StoredObject(data, f'"etag-{index}"')
                        for index, (path, data) in enumerate(objects.items())}
        self.plan = Plan()
        self.stall_from: int | None = None
        self.requests: list[Request] = []
        self.stopping = threading.Event()
        self._lock = threading.Lock()
        self._http = ThreadingHTTPServer(("127.0.0.1", 0), _handler_for(self))
        self._http.daemon_threads = True
        if tls is not None:
            self._http.socket = tls.wrap_socket(self._http.socket, server_side=True)
        self.port = self._http.server_address[1]
        # A short poll interval lets each test's server stop at once.
        self._thread = threading.Thread(target=self._http.serve_forever, args=(0.02,),
                                        daemon=True)

    def set_plan(self, first=(), then="ok"):
        self.plan = Plan(list(first), then)

    def take(self, request):
        """Records a request and returns the fault it gets."""
        with self._lock:
            self.requests.append(request)
            return self.plan.next_fault()

    def ranges(self):
        return [request.headers.get("range") for request in self.requests]

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        self._http.shutdown()
        self._http.server_close()


def _handler_for(server: FaultServer):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            headers = {name.lower(): value for name, value in self.headers.items()}
            fault = server.take(Request(self.path, headers, self.client_address[1]))
            stored = server.objects.get(self.path)
            if fault.isdigit():
                self.send_error_document(int(fault))
            elif stored is None:
                self.send_error_document(404)
            elif fault == "ignore_range" or "range" not in headers:
                self.send_body(200, stored, stored.data)
            elif headers.get("if-match", stored.etag) != stored.etag:
                self.send_error_document(412)
            else:
                first, last = map(int, re.fullmatch(r"bytes=(\d+)-(\d+)", headers["range"]).groups())
                last = min(last, len(stored.data) - 1)
                if server.stall_from is not None and first >= server.stall_from:
                    fault = "stall"
                body = stored.data[first:last + 1]
                content_range = f"bytes {first}-{last}/{len(stored.data)}"
                if fault == "ok":
                    self.send_body(206, stored, body, content_range)
                elif fault == "truncate":
                    self.send_body(206, stored, body, content_range, cut=len(body) // 2)
                elif fault == "stall":
                    self.send_body(206, stored, body, content_range, cut=1)
                    server.stopping.wait(30)
                else:
                    raise ValueError(f"unknown fault {fault}")

        def send_error_document(self, status):
            body = (f"<?xml version='1.0' encoding='UTF-8'?>\n<Error><Code>{ERROR_CODES[status]}"
                    f"</Code><Message>fault</Message></Error>").encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/xml")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def send_body(self, status, stored, body, content_range=None, cut=None):
            self.send_response(status)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("ETag", stored.etag)
            if content_range:
                self.send_header("Content-Range", content_range)
            self.end_headers()
            if cut is None:
                self.wfile.write(body)
                return
            self.wfile.write(body[:cut])
            self.wfile.flush()
            self.close_connection = True

    return Handler
