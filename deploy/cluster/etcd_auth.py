#!/usr/bin/env python3
"""Turns on authentication of etcd's v2 API, the one Patroni uses here.

    etcd_auth.py PORT ROOT_PASSWORD_FILE PATRONI_PASSWORD_FILE

Afterwards `root` administers, `patroni` may read and write the keys under
/service/ only, and a client without a password (etcd's `guest`) nothing.
The passwords are read from their files (mode 0600) and go to etcd in the
request bodies, never on a command line.
"""
import base64
import json
import sys
import urllib.request


def main() -> None:
    port, root_file, patroni_file = sys.argv[1:]
    with open(root_file, encoding="ascii") as file:
        root = file.read().strip()
    with open(patroni_file, encoding="ascii") as file:
        patroni = file.read().strip()

    def put(path: str, body: object, as_root: bool = False) -> None:
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(
            f"http://127.0.0.1:{port}/v2/auth/{path}",
            method="PUT",
            data=data,
            headers={"Content-Type": "application/json"},
        )
        if as_root:
            token = base64.b64encode(f"root:{root}".encode()).decode()
            request.add_header("Authorization", "Basic " + token)
        with urllib.request.urlopen(request, timeout=5) as answer:
            answer.read()

    put("users/root", {"user": "root", "password": root})
    put("roles/patroni", {"role": "patroni",
                          "permissions": {"kv": {"read": ["/service/*"],
                                                 "write": ["/service/*"]}}})
    put("users/patroni", {"user": "patroni", "password": patroni, "roles": ["patroni"]})
    put("enable", None)
    put("roles/guest", {"role": "guest",
                        "revoke": {"kv": {"read": ["/*"], "write": ["/*"]}}}, as_root=True)


if __name__ == "__main__":
    main()
