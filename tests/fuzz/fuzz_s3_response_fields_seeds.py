"""Writes the fuzz seeds of the S3 answer fields into a directory: answers as S3 and S3-compatible
servers send them (a range, a whole object, error documents), so that mutations start from real
ones."""

import sys
from pathlib import Path

ANSWERS = {
    "range": "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-199/5000\r\n"
             "ETag: \"9b2cf535f27731c974343645a3985328\"\r\nContent-Length: 100\r\n\r\n",
    "whole": "HTTP/1.1 200 OK\r\nETag: \"abc-2\"\r\nContent-Length: 5000\r\n\r\n",
    "unknown_total": "HTTP/2 206\r\ncontent-range: bytes 0-9/*\r\n\r\n",
    "error": "HTTP/1.1 403 Forbidden\r\nContent-Type: application/xml\r\n\r\n"
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>AccessDenied</Code>"
             "<Message>Access Denied</Message><RequestId>4442587FB7D0A2F9</RequestId></Error>",
    "interim": "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 412 Precondition Failed\r\n\r\n"
               "<Error><Code>PreconditionFailed</Code></Error>",
}


def main(directory):
    out = Path(directory)
    for name, answer in ANSWERS.items():
        (out / name).write_bytes(answer.encode())


if __name__ == "__main__":
    main(sys.argv[1])
