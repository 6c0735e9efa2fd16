#!/usr/bin/env python3
"""A stand-in server for the login-plugin tests: it listens on ADDRESS:3306, greets every
client with the protocol 10 handshake of a server whose login plugin is auth_gssapi_client,
reads the client's answer, asks it to switch to that plugin, and refuses the login with an
error after the client's next packet. It prints "ready" once it
listens, then one line per client: "answered PLUGIN" with the plugin the client's answer
names (empty when it names none). It stops when standard input closes.

    plugin_greeting_server.py ADDRESS
"""
import os
import socket
import struct
import sys
import threading

PLUGIN = b"auth_gssapi_client"
CLIENT_LONG_PASSWORD = 1
CLIENT_CONNECT_WITH_DB = 8
CLIENT_PROTOCOL_41 = 0x200
CLIENT_TRANSACTIONS = 0x2000
CLIENT_SECURE_CONNECTION = 0x8000
CLIENT_PLUGIN_AUTH = 0x80000


def packet(sequence, payload):
    return struct.pack("<I", len(payload))[:3] + bytes([sequence]) + payload


def greeting():
    capabilities = (CLIENT_LONG_PASSWORD | CLIENT_CONNECT_WITH_DB | CLIENT_PROTOCOL_41
                    | CLIENT_TRANSACTIONS | CLIENT_SECURE_CONNECTION | CLIENT_PLUGIN_AUTH)
    scramble = b"abcdefghijklmnopqrst"
    return (b"\x0a" + b"10.11.0-stand-in\x00" + struct.pack("<I", 7) + scramble[:8] + b"\x00"
            + struct.pack("<H", capabilities & 0xFFFF) + b"\x21" + struct.pack("<H", 2)
            + struct.pack("<H", capabilities >> 16) + bytes([len(scramble) + 1])
            + b"\x00" * 10 + scramble[8:] + b"\x00" + PLUGIN + b"\x00")


def read_packet(connection):
    header = b""
    while len(header) < 4:
        chunk = connection.recv(4 - len(header))
        if not chunk:
            return None, None
        header += chunk
    length = header[0] | header[1] << 8 | header[2] << 16
    payload = b""
    while len(payload) < length:
        chunk = connection.recv(length - len(payload))
        if not chunk:
            return None, None
        payload += chunk
    return header[3], payload


def plugin_named(answer):
    """The login plugin a protocol 41 handshake answer names, if any."""
    try:
        at = 32
        at = answer.index(b"\x00", at) + 1  # user name
        length = answer[at]
        at += 1 + length  # authentication data, length-prefixed
        capabilities = struct.unpack("<I", answer[:4])[0]
        if capabilities & CLIENT_CONNECT_WITH_DB:
            at = answer.index(b"\x00", at) + 1
        if capabilities & CLIENT_PLUGIN_AUTH:
            return answer[at:answer.index(b"\x00", at)].decode()
    except (ValueError, IndexError):
        pass
    return ""


def serve(connection):
    with connection:
        connection.sendall(packet(0, greeting()))
        sequence, answer = read_packet(connection)
        if answer is None:
            print("closed", flush=True)
            return
        print("answered " + plugin_named(answer), flush=True)
        # Whatever plugin the client answered with, the server asks for the one it named:
        # the client looks for it again, and keeps the reason it cannot have it.
        connection.sendall(packet(sequence + 1, b"\xfe" + PLUGIN + b"\x00" + b"x" * 20 + b"\x00"))
        sequence, answer = read_packet(connection)
        if answer is None:
            return
        error = (b"\xff" + struct.pack("<H", 1045) + b"#28000"
                 + b"Access denied by the stand-in server")
        connection.sendall(packet(sequence + 1, error))
        # Whatever else comes is read and dropped until the client goes.
        while read_packet(connection)[1] is not None:
            pass


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((sys.argv[1], 3306))
    listener.listen(8)

    def accept():
        while True:
            connection, _ = listener.accept()
            threading.Thread(target=serve, args=(connection,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    print("ready", flush=True)
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
