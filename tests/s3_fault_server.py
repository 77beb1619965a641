"""An S3-like HTTP server on 127.0.0.1 that serves objects by path-style GET, stores them by PUT or
multipart upload, and breaks on request.

Every request is recorded (its method, path with query, headers and client port) and answered
according to a plan: a list of faults taken one per request, then a fault for every later request
("ok" answers normally). For reads:

  ok            206 with the range (200 with the whole object when no Range is given), or 412
                when If-Match names another ETag
  403, 404, 429, 500, 503
                that status with an S3 error document
  truncate      headers of the full answer, then half its body and a closed connection
  ignore_range  200 with the whole object
  stall         headers and one byte, then nothing until the server stops

Ranges that start at or after `stall_from` (when set) stall whatever the plan says.

Writes (PutObject, CreateMultipartUpload, UploadPart, CompleteMultipartUpload,
AbortMultipartUpload) read the whole request body first, then take their fault: "ok" does what S3
does, a status answers with its error document and changes nothing, and "stall" answers nothing
until the server stops. Parts go up side by side, so faults meant for one part are planned by its
number (set_plan's `parts`); a part takes from the plan once its own faults are used up. "GET /<bucket>?uploads" (ListMultipartUploads) lists the uploads begun and
neither completed nor aborted; it takes no fault and is not recorded.
"""

import hashlib
import itertools
import re
import urllib.parse
import ssl
import threading
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ERROR_CODES = {400: "InvalidPart", 403: "AccessDenied", 404: "NoSuchKey",
               412: "PreconditionFailed", 429: "SlowDown", 500: "InternalError", 503: "SlowDown"}


@dataclass
class Request:
    path: str
    headers: dict
    port: int
    method: str = "GET"


@dataclass
class StoredObject:
    data: bytes
    etag: str


@dataclass
class Upload:
    path: str
    parts: dict = field(default_factory=dict)  # part number -> bytes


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
        self.part_faults: dict[int, list] = {}
        self.stall_from: int | None = None
        self.requests: list[Request] = []
        self.uploads: dict[str, Upload] = {}  # begun and neither completed nor aborted
        self._upload_ids = itertools.count(1)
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

    def set_plan(self, first=(), then="ok", parts=None):
        """Faults for the requests in order, then for every later one; `parts` maps part numbers
        to the faults their UploadParts take first."""
        self.plan = Plan(list(first), then)
        self.part_faults = {number: list(faults) for number, faults in (parts or {}).items()}

    def take(self, request):
        """Records a request and returns the fault it gets."""
        with self._lock:
            self.requests.append(request)
            own = self.part_faults.get(_part_number(request.path))
            return own.pop(0) if own else self.plan.next_fault()

    def stored(self, path):
        """The bytes stored at "/bucket/key", or None."""
        stored = self.objects.get(path)
        return stored.data if stored else None

    def store(self, path, data):
        self.objects[path] = StoredObject(data, f'"{hashlib.md5(data).hexdigest()}"')

    def begin_upload(self, path):
        with self._lock:
            upload_id = f"upload+{next(self._upload_ids)}/=="  # characters that need encoding
            self.uploads[upload_id] = Upload(path)
            return upload_id

    def methods(self):
        """(method, query parameter names, part number or 0) of every request, in order."""
        result = []
        for request in self.requests:
            query = request.path.partition("?")[2]
            names = tuple(sorted(urllib.parse.parse_qs(query, keep_blank_values=True)))
            result.append((request.method, names, _part_number(request.path)))
        return result

    def open_uploads(self, bucket="bucket"):
        """The keys of the multipart uploads left open, as ListMultipartUploads (through boto3,
        unsigned) reports them."""
        import boto3
        from botocore import UNSIGNED
        from botocore.config import Config

        client = boto3.client("s3", endpoint_url=f"http://127.0.0.1:{self.port}",
                              region_name="us-east-1",
                              config=Config(signature_version=UNSIGNED,
                                            s3={"addressing_style": "path"}))
        return [upload["Key"]
                for upload in client.list_multipart_uploads(Bucket=bucket).get("Uploads", [])]

    def ranges(self):
        return [request.headers.get("range") for request in self.requests]

    def bytes_served(self, path):
        """The bytes of "/bucket/key" that the recorded GETs asked for (a whole object without a
        Range), as far as the object reaches."""
        size = len(self.objects[path].data)
        total = 0
        for request in self.requests:
            if request.method != "GET" or request.path.partition("?")[0] != path:
                continue
            first, _, last = request.headers.get("range", f"bytes=0-{size - 1}")[6:].partition("-")
            total += min(int(last), size - 1) - int(first) + 1
        return total

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        self._http.shutdown()
        self._http.server_close()


def _part_number(path):
    """The partNumber of an UploadPart's path, 0 for other requests."""
    query = urllib.parse.parse_qs(path.partition("?")[2])
    return int(query["partNumber"][0]) if "partNumber" in query else 0


def _handler_for(server: FaultServer):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            headers = {name.lower(): value for name, value in self.headers.items()}
            path, _, query = self.path.partition("?")
            if "uploads" in urllib.parse.parse_qs(query, keep_blank_values=True):
                self.list_uploads(path)
                return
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

        def do_PUT(self):
            self.write()

        def do_POST(self):
            self.write()

        def do_DELETE(self):
            self.write()

        def write(self):
            headers = {name.lower(): value for name, value in self.headers.items()}
            body = self.rfile.read(int(headers.get("content-length", 0)))
            fault = server.take(Request(self.path, headers, self.client_address[1], self.command))
            if fault.isdigit():
                self.send_error_document(int(fault))
                return
            if fault == "stall":
                server.stopping.wait(30)
                self.close_connection = True
                return
            if fault != "ok":
                raise ValueError(f"unknown fault {fault}")
            path, _, query = self.path.partition("?")
            path = urllib.parse.unquote(path)
            parameters = {name: values[0] for name, values
                          in urllib.parse.parse_qs(query, keep_blank_values=True).items()}
            upload = server.uploads.get(parameters.get("uploadId", ""))
            if self.command == "POST" and "uploads" in parameters:
                upload_id = server.begin_upload(path)
                self.send_xml(200, f"<InitiateMultipartUploadResult><Key>{path}</Key>"
                                   f"<UploadId>{upload_id}</UploadId>"
                                   f"</InitiateMultipartUploadResult>")
            elif "uploadId" in parameters and (upload is None or upload.path != path):
                self.send_error_document(404, "NoSuchUpload")
            elif self.command == "PUT" and upload is not None:
                upload.parts[int(parameters["partNumber"])] = body
                self.send_xml(200, "", etag=f'"{hashlib.md5(body).hexdigest()}"')
            elif self.command == "POST" and upload is not None:
                numbers = [int(n) for n in re.findall(rb"<PartNumber>(\d+)</PartNumber>", body)]
                if numbers != sorted(upload.parts) or not numbers:
                    self.send_error_document(400)
                    return
                server.store(path, b"".join(upload.parts[n] for n in numbers))
                del server.uploads[parameters["uploadId"]]
                self.send_xml(200, f"<CompleteMultipartUploadResult><Key>{path}</Key>"
                                   f"</CompleteMultipartUploadResult>")
            elif self.command == "DELETE" and upload is not None:
                del server.uploads[parameters["uploadId"]]
                self.send_xml(204, "")
            elif self.command == "PUT" and not parameters:
                server.store(path, body)
                self.send_xml(200, "", etag=server.objects[path].etag)
            else:
                self.send_error_document(400)

        def list_uploads(self, bucket_path):
            entries = "".join(f"<Upload><Key>{upload.path.split('/', 2)[2]}</Key>"
                              f"<UploadId>{upload_id}</UploadId></Upload>"
                              for upload_id, upload in list(server.uploads.items())
                              if upload.path.startswith(bucket_path.rstrip("/") + "/"))
            self.send_xml(200, f"<ListMultipartUploadsResult><Bucket>{bucket_path.strip('/')}"
                               f"</Bucket><IsTruncated>false</IsTruncated>{entries}"
                               f"</ListMultipartUploadsResult>")

        def send_xml(self, status, document, etag=None):
            body = document.encode()
            self.send_response(status)
            if etag:
                self.send_header("ETag", etag)
            if body:
                self.send_header("Content-Type", "application/xml")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def send_error_document(self, status, code=None):
            code = code or ERROR_CODES[status]
            body = (f"<?xml version='1.0' encoding='UTF-8'?>\n<Error><Code>{code}</Code>"
                    f"<Message>fault</Message></Error>").encode()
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
