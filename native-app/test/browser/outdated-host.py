#!/usr/bin/env python3
"""A native-messaging host that answers like a Quillory host of an old version: VERSION with
host_version 0.0.1, every other request as a host that does not know it. For the browser tests
of the extension's version check."""
import json
import struct
import sys

def main():
    read, write = sys.stdin.buffer, sys.stdout.buffer
    while True:
        head = read.read(4)
        if len(head) < 4:
            return
        request = json.loads(read.read(struct.unpack('=I', head)[0]))
        answer = {'nonce': request.get('nonce', ''), 'api': '1.0'}
        if request.get('type') == 'VERSION':
            answer.update(result='ok', host_version='0.0.1')
        else:
            answer.update(result='invalid_request', error_message='messaging: unknown request type')
        payload = json.dumps(answer).encode()
        write.write(struct.pack('=I', len(payload)) + payload)
        write.flush()

main()
