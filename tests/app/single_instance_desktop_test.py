#!/usr/bin/python3
"""One Penwhisk, also when it is flooded or stopped.

A program that opens 1,000 connections to the running Penwhisk's socket and never sends a byte:
Penwhisk, with the usual limit of 1,024 open files, keeps its socket, holds only a few of the
connections open at once, closes the silent ones after a short while, and a second start made
while all 1,000 are still open reaches it (the Settings window opens).

A running Penwhisk that is stopped (SIGSTOP) answers nobody: a second start says so in its log and
ends instead of running a second overlay beside it; once the first runs again, a start reaches it.

Usage: single_instance_desktop_test.py PENWHISK_BINARY HARNESS_DIR GTK_TEXT_APP
(inside run-desktop.sh)."""
import os
import re
import resource
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile

PROGRAM, HARNESS = sys.argv[1:3]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import (TIMEOUT_S, Penwhisk, forget_everything,  # noqa: E402
                              skip_first_run, wait_for, windows)

FLOOD = 1000
# Penwhisk's connections at once, and the kernel's queue of connections not yet taken.
FEW = 8 + 64


def base_path():
    display = re.sub(r"[^A-Za-z0-9.]", "_", os.environ["DISPLAY"]).lstrip("_") or "default"
    return os.path.join(os.environ["XDG_RUNTIME_DIR"], "penwhisk-" + display)


def socket_path():
    return base_path() + ".socket"


def open_files(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def start_with_usual_file_limit():
    """Penwhisk with the soft limit of open files most desktops give a program."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(1024, hard), hard))
    try:
        return Penwhisk(PROGRAM)
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def closed_by_peer(connections, closed):
    """Adds to `closed` the connections whose other end has closed; returns how many there are."""
    poller = select.poll()
    by_fd = {}
    for connection in connections:
        if connection not in closed:
            poller.register(connection, select.POLLIN | select.POLLHUP)
            by_fd[connection.fileno()] = connection
    for fd, _ in poller.poll(0):
        connection = by_fd[fd]
        try:
            if connection.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b"":
                closed.add(connection)
        except ConnectionResetError:
            closed.add(connection)
        except BlockingIOError:
            pass
    return len(closed)


def settings_shown():
    return windows("--name", "^Settings$")


def flood_keeps_the_socket():
    forget_everything()
    skip_first_run()
    # This test holds more than a thousand connections itself.
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    with start_with_usual_file_limit() as app:
        app.wait_for_log("Device architecture")
        wait_for("penwhisk listening", lambda: os.path.exists(socket_path()))
        before = open_files(app.pid)

        connections = []
        failures = []
        for _ in range(FLOOD):
            connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            # A blocking connect waits while the queue of connections not yet taken is full;
            # the send timeout bounds that wait.
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO,
                                  struct.pack("ll", TIMEOUT_S, 0))
            try:
                connection.connect(socket_path())
            except OSError as error:
                connection.close()
                failures.append(error)
                break
            connections.append(connection)
        try:
            assert not failures, f"connection {len(connections) + 1} failed: {failures[0]}"
            assert os.path.exists(socket_path()), "the socket file is gone"
            closed = set()
            wait_for("penwhisk to take every connection but a few",
                     lambda: closed_by_peer(connections, closed) >= FLOOD - FEW)
            grown = open_files(app.pid) - before
            assert grown <= 2 * 8, f"{grown} more open files during the flood"
            assert "connections at once" in app.log(), app.log()

            # A second start while every one of the 1,000 is still open on this side.
            second = subprocess.run([PROGRAM], capture_output=True, text=True, timeout=30)
            assert second.returncode == 0, second
            wait_for("the Settings window", settings_shown)
            wait_for("every silent connection closed",
                     lambda: closed_by_peer(connections, closed) == FLOOD)
            assert app.running()
        finally:
            for connection in connections:
                connection.close()
    print(f"flood: {FLOOD} silent connections, socket kept, open files grew by {grown}")


def stopped_instance_gets_no_twin():
    forget_everything()
    skip_first_run()
    with Penwhisk(PROGRAM) as app:
        app.wait_for_log("Device architecture")
        wait_for("penwhisk listening", lambda: os.path.exists(socket_path()))
        os.kill(app.pid, signal.SIGSTOP)
        try:
            with tempfile.TemporaryFile(mode="w+") as output:
                second = subprocess.Popen([PROGRAM], stdout=output, stderr=output)
                try:
                    code = second.wait(timeout=TIMEOUT_S)
                except subprocess.TimeoutExpired:
                    second.kill()
                    second.wait()
                    raise AssertionError("a second Penwhisk runs beside the stopped one")
                output.seek(0)
                log = output.read()
            assert code != 0, log
            assert f"Penwhisk is already running (process {app.pid}) but did not answer" in log, \
                log
            with open(base_path() + ".lock", encoding="utf-8") as lock:
                assert lock.readline().strip() == str(app.pid), "the lock changed hands"
        finally:
            os.kill(app.pid, signal.SIGCONT)
        assert not settings_shown()
        third = subprocess.run([PROGRAM], capture_output=True, text=True, timeout=30)
        assert third.returncode == 0, third
        wait_for("the Settings window", settings_shown)
        assert app.running()
    print("stopped: the second start ended with a line in its log; no twin")


flood_keeps_the_socket()
stopped_instance_gets_no_twin()
