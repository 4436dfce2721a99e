"""Drives the real penwhisk program on the test desktop the way a person does.

Import it from a desktop test that runs inside run-desktop.sh (which gives every run its own HOME,
X server, window manager, AT-SPI bus and unlocked keyring):

    sys.path.insert(0, HARNESS_DIR)
    from penwhisk_desktop import Penwhisk, OpenAIServer, TargetApp, type_keys, wait_for

Keys go through the X server one at a time with the event loop of every program running between
them (xdotool), clicks land where a person clicks (on controls found by their role and name in
the program's accessibility tree, `Penwhisk.ui`), and results are read back from what was stored
(settings.json, the Secret Service), inserted (the target application's dump), sent (the loopback
server's record of requests) or shown (the accessibility tree of a program's windows). `TrayHost`
is a system tray (trayer) for the tray item.
"""
import base64
import http.server
import json
import os
import signal
import subprocess
import tempfile
import threading
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

TIMEOUT_S = 20
# A fast typist: about 12 keys a second.
KEY_DELAY_MS = 80


def run(*args, check=False, timeout=TIMEOUT_S):
    """Runs a command and returns its standard output, stripped."""
    result = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    if check and result.returncode != 0:
        raise AssertionError(f"{args[0]} failed ({result.returncode}): {result.stderr.strip()}")
    return result.stdout.strip()


def poll(probe, timeout, interval=0.05):
    """Polls `probe` until it returns something true and returns that, or None after
    `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def wait_for(what, probe, timeout=TIMEOUT_S, interval=0.05):
    """Polls `probe` until it returns something true and returns that; fails after `timeout`."""
    result = poll(probe, timeout, interval)
    if not result:
        raise AssertionError(f"timed out waiting for {what}")
    return result


# ------------------------------------------------------------------------------------ windows

def windows(*query):
    """Visible windows matching an `xdotool search` query, e.g. windows("--name", "^Settings$")."""
    return run("xdotool", "search", "--onlyvisible", *query).split()


def active_window():
    return run("xdotool", "getactivewindow") or None


def active_window_pid():
    out = run("xdotool", "getactivewindow", "getwindowpid")
    return int(out) if out.isdigit() else None


def window_geometry(window):
    """(x, y, width, height) of a window's own area in X coordinates (top-left origin), whether
    the window manager framed it or not (`xdotool getwindowgeometry` counts a frame's offset
    twice)."""
    values = dict(line.strip().split(":", 1) for line in
                  run("xwininfo", "-id", window).splitlines() if ":" in line)
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
            int(values["Width"]), int(values["Height"]))


def screen_size():
    """(width, height) of the X screen."""
    values = dict(line.strip().split(":", 1) for line in
                  run("xwininfo", "-root").splitlines() if ":" in line)
    return int(values["Width"]), int(values["Height"])


def frame_rect(window):
    """The window with the frame the window manager drew around it (title bar, borders), as
    (left, top, right, bottom) in X coordinates."""
    x, y, width, height = window_geometry(window)
    extents = run("xprop", "-id", window, "_NET_FRAME_EXTENTS")
    left, right, top, bottom = ((int(v) for v in extents.split("=")[1].split(","))
                                if "=" in extents else (0, 0, 0, 0))
    return x - left, y - top, x + width + right, y + height + bottom


def on_screen(rect):
    """Whether (left, top, right, bottom) lies wholly on the screen."""
    width, height = screen_size()
    left, top, right, bottom = rect
    return left >= 0 and top >= 0 and right <= width and bottom <= height


def control_rect(control):
    """A control's (left, top, right, bottom) on the screen, from the accessibility bus."""
    box = control.get_extents(Atspi.CoordType.SCREEN)
    return box.x, box.y, box.x + box.width, box.y + box.height


def screenshot(window, path):
    """Saves a picture of `window` ("root" for the whole screen) to `path`."""
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    subprocess.run(["import", "-window", window, path], check=True, capture_output=True)


class ScreenPicture:
    """The whole screen's pixels at one moment, to compare a control's area between two
    moments (whether the focus shows where it lands)."""

    def __init__(self):
        self.width, self.height = screen_size()
        self.data = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"],
                                   capture_output=True, check=True, timeout=TIMEOUT_S).stdout

    def region(self, rect, margin=0):
        """The bytes of (left, top, right, bottom), grown by `margin` and cut to the screen."""
        left, top, right, bottom = rect
        left, top = max(0, left - margin), max(0, top - margin)
        right, bottom = min(self.width, right + margin), min(self.height, bottom + margin)
        return b"".join(self.data[(y * self.width + left) * 3:(y * self.width + right) * 3]
                        for y in range(top, bottom))


# ------------------------------------------------------------------------------ keys and mouse

def type_keys(text, delay_ms=KEY_DELAY_MS):
    """Types `text` into the focused window, one key event pair per character."""
    run("xdotool", "type", "--delay", str(delay_ms), "--", text, check=True, timeout=TIMEOUT_S +
        len(text) * delay_ms / 1000)


def press(*keys, delay_ms=KEY_DELAY_MS):
    """Presses key combinations in turn, e.g. press("ctrl+a", "BackSpace")."""
    run("xdotool", "key", "--delay", str(delay_ms), *keys, check=True)


def pointer():
    """Where the pointer is, in X coordinates."""
    values = dict(part.split(":", 1) for part in run("xdotool", "getmouselocation").split()
                  if ":" in part)
    return int(values["x"]), int(values["y"])


def move_pointer(x, y):
    """Moves the pointer to (x, y) in X coordinates and waits until it is there."""
    # Not "mousemove --sync": it waits for the pointer to move, which it never does when it is
    # already there (a second click on the same control).
    run("xdotool", "mousemove", str(x), str(y), check=True)
    wait_for("the pointer to arrive", lambda: pointer() == (x, y))
    time.sleep(0.05)


def click(x, y, button=1):
    """Moves the pointer to (x, y) in X coordinates and clicks there."""
    move_pointer(x, y)
    run("xdotool", "click", str(button), check=True)


def double_click(x, y):
    """Moves the pointer to (x, y) and clicks twice in quick succession, as a person selects a
    word."""
    move_pointer(x, y)
    run("xdotool", "click", "--repeat", "2", "--delay", "80", "1", check=True)


def click_window(window, dx, dy, button=1):
    """Clicks at (dx, dy) inside `window`."""
    x, y, _, _ = window_geometry(window)
    click(x + dx, y + dy, button)


# ------------------------------------------------------------------------------ the clipboard

def set_clipboard(text):
    """Puts `text` on the clipboard as another program does (xclip stays behind as its owner)."""
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=text, text=True, check=True,
                   timeout=TIMEOUT_S)
    wait_for("the clipboard to hold the text", lambda: clipboard() == text)


def clipboard():
    """The clipboard's text as another program reads it (None when nobody owns it)."""
    result = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True,
                            text=True, timeout=TIMEOUT_S)
    return result.stdout if result.returncode == 0 else None


# ------------------------------------------------------------------- stored settings and keys

def config_dir():
    base = os.environ.get("XDG_CONFIG_HOME") or os.path.join(os.environ["HOME"], ".config")
    return os.path.join(base, "penwhisk")


def settings_path():
    return os.path.join(config_dir(), "settings.json")


def read_settings():
    """The settings file as a dict ({} while there is none)."""
    try:
        with open(settings_path(), encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def stored_json(name):
    """A setting the program keeps as JSON data ("composeAction", "storedActions"), decoded;
    None while it is not there."""
    value = read_settings().get(name)
    if not isinstance(value, dict):
        return None
    if "$data" in value:
        return json.loads(value["$data"])
    if "$base64" in value:
        return json.loads(base64.b64decode(value["$base64"]))
    return None


def write_settings(values):
    """Merges `values` (JSON values as they stand in the file) into the settings file; call it
    before starting the program."""
    merged = read_settings()
    merged.update(values)
    os.makedirs(config_dir(), exist_ok=True)
    with open(settings_path(), "w", encoding="utf-8") as f:
        json.dump(merged, f)


def stored_secret(name):
    """The API key stored under `name` ("openAIApiKey", …) in the Secret Service, or None."""
    result = subprocess.run(["secret-tool", "lookup", "application", "penwhisk", "key", name],
                            capture_output=True, text=True, timeout=TIMEOUT_S)
    return result.stdout if result.returncode == 0 and result.stdout else None


def store_secret(name, value):
    """Stores an API key as Penwhisk does (its schema name is part of what it looks up)."""
    subprocess.run(["secret-tool", "store", "--label", "Penwhisk " + name, "xdg:schema",
                    "org.penwhisk.ApiKey", "application", "penwhisk", "key", name], input=value,
                   text=True, check=True, timeout=TIMEOUT_S)


def forget_everything():
    """A person who never ran the program: no settings file, no keys in the Secret Service."""
    for name in ("settings.json", "secrets.json"):
        try:
            os.remove(os.path.join(config_dir(), name))
        except FileNotFoundError:
            pass
    for name in ("openAIApiKey", "claudeApiKey", "geminiApiKey"):
        subprocess.run(["secret-tool", "clear", "application", "penwhisk", "key", name],
                       capture_output=True, timeout=TIMEOUT_S)


class FrozenKeyring:
    """The Secret Service stopped (SIGSTOP) while this lasts: every call to it hangs, as with a
    keyring that waits for a prompt nobody answers. It answers again at the end.

        with FrozenKeyring() as keyring:
            ...
            keyring.thaw()
    """

    def __init__(self):
        out = run("dbus-send", "--session", "--print-reply=literal",
                  "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                  "org.freedesktop.DBus.GetConnectionUnixProcessID",
                  "string:org.freedesktop.secrets", check=True)
        self.pid = int(out.split()[-1])
        os.kill(self.pid, signal.SIGSTOP)
        self.frozen = True

    def thaw(self):
        if self.frozen:
            os.kill(self.pid, signal.SIGCONT)
            self.frozen = False

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.thaw()
        return False


def skip_first_run(provider="openAI", **values):
    """Settings of a person who finished the first-run window and chose `provider`. The program
    still seeds the default actions at its first launch, as it did for that person."""
    write_settings({"isOnboardingComplete": True, "selectedProviderType": provider, **values})


# ------------------------------------------------------------------------------- the program

class Penwhisk:
    """The real program, its standard output and error captured in one log.

        with Penwhisk(binary) as app:
            app.wait_for_log("Device architecture")
    """

    def __init__(self, binary, *args, env=None):
        self.binary = binary
        self._log = tempfile.NamedTemporaryFile(mode="w+", prefix="penwhisk-", suffix=".log",
                                                delete=False)
        environment = dict(os.environ)
        environment.update(env or {})
        self.process = subprocess.Popen([binary, *args], stdout=self._log, stderr=self._log,
                                        env=environment)
        self.pid = self.process.pid

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        if exc[0] is not None:
            print("---- penwhisk log ----\n" + self.log() + "---- end of log ----")
        return False

    def log(self):
        with open(self._log.name, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_for_log(self, text, timeout=TIMEOUT_S):
        return wait_for(f"{text!r} in penwhisk's log", lambda: text in self.log(), timeout)

    def windows(self):
        """Visible windows of this process."""
        return windows("--pid", str(self.pid))

    def click_action_button(self, pointer, scale=1):
        """Clicks the 40-point action button that a selection made at `pointer` shows below it,
        4 points to its right, once a window of this process is there (on a busy machine the
        button is listed a moment before it is in place)."""
        x, y = pointer[0] + (4 + 20) * scale, pointer[1] + 20 * scale

        def under_click(window):
            try:
                left, top, width, height = window_geometry(window)
            except KeyError:  # the window went between the listing and the question
                return False
            return left <= x < left + width and top <= y < top + height

        wait_for("the action button", lambda: any(map(under_click, self.windows())))
        click(x, y)

    def wait_for_window(self, title, timeout=TIMEOUT_S):
        """The visible window titled exactly `title`."""
        return wait_for(f"the window {title!r}",
                        lambda: next(iter(windows("--name", f"^{title}$")), None), timeout)

    def running(self):
        return self.process.poll() is None

    def start_again(self):
        """A second start, as from the desktop entry: the running program opens its Settings
        window (its first-run window while that is not finished) and the second one ends."""
        subprocess.run([self.binary], check=True, capture_output=True, timeout=30)

    def main_thread_cpu_seconds(self):
        """CPU time (user and system) the program's main thread has used so far."""
        with open(f"/proc/{self.pid}/task/{self.pid}/stat", encoding="ascii") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        # utime and stime are fields 14 and 15 of stat; fields[0] here is field 3 (state).
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    @property
    def ui(self):
        """The program's windows through its accessibility tree."""
        return Ui(self.pid)

    def stop(self, timeout=5):
        """Ends the program (TERM, then KILL) and returns its exit code."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode


# --------------------------------------- what a program shows and its controls (AT-SPI)

class Ui:
    """Finds controls of one process's windows by accessible role and name ("push button",
    "Next"; "text", "Base Domain"; "password text", "API Key"; "label", …), among those on screen,
    and clicks them where a person would: in their middle.

        app.ui.click(app.ui.find("push button", "Next"))
    """

    def __init__(self, pid):
        self.pid = pid

    def _application(self):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            application = desktop.get_child_at_index(i)
            if application is not None and application.get_process_id() == self.pid:
                return application
        return None

    def controls(self, role=None, name=None, window=None):
        """The controls on screen with this role and name (a name ending in "*" matches its
        start), in tree order; within the window titled `window` when given."""
        found, application = [], self._application()
        if application is None:
            return found
        stack = [(application, 0, window is None)]
        while stack:
            node, depth, inside = stack.pop()
            try:
                states = node.get_state_set()
                if node is not application and not states.contains(Atspi.StateType.SHOWING):
                    continue
                node_role, node_name = node.get_role_name(), node.get_name() or ""
                children = [node.get_child_at_index(i) for i in range(node.get_child_count())]
                # Qt calls a hidden label "showing" too; what has no size is not on screen.
                if depth > 0 and "Component" in node.get_interfaces():
                    extents = node.get_extents(Atspi.CoordType.SCREEN)
                    if extents.width <= 0 or extents.height <= 0:
                        continue
            except gi.repository.GLib.Error:
                continue  # gone while we looked
            if depth == 1 and window is not None:  # the application's children are its windows
                inside = node_name == window
            if inside and (role is None or node_role == role) and _name_matches(node_name, name):
                found.append(node)
            stack.extend((child, depth + 1, inside) for child in reversed(children)
                         if child is not None)
        return found

    def find(self, role=None, name=None, window=None, timeout=TIMEOUT_S):
        """The first control on screen with this role and name, once there is one."""
        return wait_for(f"a {role or 'control'} named {name!r} on screen",
                        lambda: next(iter(self.controls(role, name, window)), None), timeout)

    def wait_until_gone(self, role=None, name=None, window=None, timeout=TIMEOUT_S):
        wait_for(f"no {role or 'control'} named {name!r} on screen",
                 lambda: not self.controls(role, name, window), timeout)

    def focused(self, window=None):
        """The control on screen with the keyboard focus (in the window titled `window` when
        given), or None."""
        return next((node for node in self.controls(window=window)
                     if node.get_role_name() not in ("dialog", "frame", "window")
                     and node.get_state_set().contains(Atspi.StateType.FOCUSED)), None)

    def in_row_of(self, control, role=None, name=None):
        """The control with this role and name on the same row as `control` (the "Edit"
        button of one action in a list of them)."""
        top = control.get_extents(Atspi.CoordType.SCREEN)
        for candidate in self.controls(role, name):
            _, y = self.center(candidate)
            if top.y <= y < top.y + top.height:
                return candidate
        raise AssertionError(f"no {role} named {name!r} beside {control.get_name()!r}")

    @staticmethod
    def center(control):
        """The middle of the part of `control` that its containers show (a tall editor in a
        scrolled page shows only its top)."""
        extents = control.get_extents(Atspi.CoordType.SCREEN)
        left, top = extents.x, extents.y
        right, bottom = left + extents.width, top + extents.height
        parent = control.get_parent()
        while parent is not None and parent.get_role_name() != "application":
            if "Component" in parent.get_interfaces():
                box = parent.get_extents(Atspi.CoordType.SCREEN)
                if box.width > 0 and box.height > 0:
                    left, top = max(left, box.x), max(top, box.y)
                    right, bottom = min(right, box.x + box.width), min(bottom, box.y + box.height)
            parent = parent.get_parent()
        if right <= left or bottom <= top:
            raise AssertionError(f"{control.get_name()!r} has no place on screen")
        return (left + right) // 2, (top + bottom) // 2

    def click(self, control, button=1):
        click(*self.center(control), button=button)

    def click_named(self, role, name, window=None):
        self.click(self.find(role, name, window))

    def replace_text(self, field, text):
        """Clicks into `field`, selects all of it and types `text` over it, key by key."""
        self.click(field)
        press("ctrl+a")
        type_keys(text)
        wait_for("the whole text in its field", lambda: Ui.text(field) == text)

    @staticmethod
    def text(control):
        """The text of a field or label (a password field shows none: see `length`)."""
        if "Text" in control.get_interfaces():
            return Atspi.Text.get_text(control, 0, -1)
        return control.get_name()

    @staticmethod
    def length(control):
        """How many characters a field holds, also a password field."""
        return Atspi.Text.get_character_count(control)


def _name_matches(actual, wanted):
    if wanted is None:
        return True
    if wanted.endswith("*"):
        return actual.startswith(wanted[:-1])
    return actual == wanted


def accessible_nodes(pid):
    """What the process `pid` shows on screen, from the accessibility bus: a list of
    (role name, name, (x, y, width, height)) in screen coordinates, for every object that is
    showing. Qt labels and buttons are named by their text."""
    nodes = []
    for control in Ui(pid).controls():
        extents = control.get_extents(Atspi.CoordType.SCREEN)
        nodes.append((control.get_role_name(), control.get_name() or "",
                      (extents.x, extents.y, extents.width, extents.height)))
    return nodes


def wait_for_shown(pid, what, predicate, timeout=TIMEOUT_S, interval=0.05):
    """Waits until the process `pid` shows an object for which `predicate(role, name)` holds and
    returns it as (role, name, extents)."""
    return wait_for(what, lambda: next((node for node in accessible_nodes(pid)
                                        if predicate(node[0], node[1])), None), timeout,
                    interval)


def click_center(extents):
    x, y, width, height = extents
    click(x + width // 2, y + height // 2)


# ----------------------------------------------------------------------------- the tray host

class TrayHost:
    """A system tray (trayer) at the top right of the screen, for the program's tray item.

        with TrayHost() as tray:
            x, y = tray.item_center()
    """

    def __init__(self):
        self.process = subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
             "--height", "28", "--SetDockType", "true", "--transparent", "false",
             "--tint", "0x303030"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.window = wait_for("the tray host",
                               lambda: next(iter(windows("--class", "trayer")), None))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def item_center(self, timeout=TIMEOUT_S):
        """The middle of the docked item, once one is docked (the host grows from nothing)."""
        def docked():
            x, y, width, height = window_geometry(self.window)
            return (x + width // 2, y + height // 2) if width >= 16 else None
        return wait_for("an item docked in the tray", docked, timeout)

    def open_menu(self, app):
        """Right-clicks the docked item of `app` and returns its menu's window. Menus are not in
        Qt's accessibility tree: choose items with the keys, as the menu holds the keyboard."""
        before = set(app.windows())
        click(*self.item_center(), button=3)
        return wait_for("the tray menu", lambda: next(iter(set(app.windows()) - before), None))

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(5)


# --------------------------------------------------------------------- the language model

class OpenAIServer:
    """An OpenAI-compatible chat-completions server on 127.0.0.1 that streams `pieces` as
    server-sent events and records each request (path, headers, JSON body), how many pieces
    and answers it sent to the end and how many the client cut off (`disconnects`, seen at the
    next piece it wrote). With a `status` other than 200 it answers that status and a JSON error
    whose message is `error_message` instead.

        with OpenAIServer(["Hello", " world"]) as server:
            skip_first_run(openAIBaseDomain=server.base_url, ...)
    """

    def __init__(self, pieces=("Hello",), piece_delay_s=0.0, status=200, error_message="refused"):
        self.pieces = list(pieces)
        self.piece_delay_s = piece_delay_s
        self.status = status
        self.error_message = error_message
        self.requests = []
        self.pieces_sent = 0
        self.answers_sent = 0
        self.disconnects = 0
        self._lock = threading.Lock()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                raw = self.rfile.read(length)
                try:
                    body = json.loads(raw)
                except ValueError:
                    body = None
                with owner._lock:
                    owner.requests.append({"path": self.path, "headers": dict(self.headers),
                                           "body": body})
                if owner.status != 200:
                    error = json.dumps({"error": {"message": owner.error_message}}).encode()
                    self.send_response(owner.status)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(error)))
                    self.send_header("Connection", "close")
                    self.end_headers()
                    self.wfile.write(error)
                    self.close_connection = True
                    return
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                self.send_header("Connection", "close")
                self.end_headers()
                try:
                    for piece in owner.pieces:
                        chunk = {"choices": [{"delta": {"content": piece}}]}
                        self.wfile.write(b"data: " + json.dumps(chunk).encode() + b"\n\n")
                        self.wfile.flush()
                        with owner._lock:
                            owner.pieces_sent += 1
                        if owner.piece_delay_s:
                            time.sleep(owner.piece_delay_s)
                    self.wfile.write(b"data: [DONE]\n\n")
                    self.wfile.flush()
                    with owner._lock:
                        owner.answers_sent += 1
                except (BrokenPipeError, ConnectionResetError):
                    with owner._lock:
                        owner.disconnects += 1
                self.close_connection = True

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self._server.server_address[1]}"

    def request_count(self):
        with self._lock:
            return len(self.requests)

    def wait_for_request(self, count=1, timeout=TIMEOUT_S):
        """The `count`-th request, once it has arrived."""
        wait_for(f"request {count} at the loopback server", lambda: self.request_count() >= count,
                 timeout)
        with self._lock:
            return self.requests[count - 1]

    def wait_for_answer_sent(self, count=1, timeout=TIMEOUT_S):
        """Waits until the `count`-th answer has been sent to its end."""
        wait_for(f"answer {count} sent by the loopback server",
                 lambda: self.answers_sent >= count, timeout)

    def close(self):
        self._server.shutdown()
        self._server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


class ModelHub:
    """A model-hosting service on 127.0.0.1 serving a tiny model in the local format as the local
    model "Llama-3.2-1B-Instruct-4bit" (tests/harness/model_hub; the build passes its path).
    Options: "--hold-download" or "--hold-listing" hold the load there until `release()`,
    "--missing" answers every request with 404, "--missing-until-release" does so until
    `release()`, "--corrupt-weights" serves weights that fail their SHA-256 check.
    `requests()` gives the paths it was asked for.

        with ModelHub(binary, "--hold-download") as hub, tempfile.TemporaryDirectory() as docs:
            with Penwhisk(program, env=hub.environment(docs)) as app: ...
    """

    def __init__(self, binary, *options):
        self._log = tempfile.NamedTemporaryFile(mode="w+", prefix="model-hub-", suffix=".log",
                                                delete=False)
        self.process = subprocess.Popen([binary, *options, "--log", self._log.name],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.endpoint = self.process.stdout.readline().strip()
        if not self.endpoint.startswith("http://127.0.0.1:"):
            self.close()
            raise AssertionError(f"the model service did not start: {self.endpoint!r}")

    def environment(self, documents_dir):
        """The program's environment: this service, and downloads into `documents_dir`."""
        return {"HF_ENDPOINT": self.endpoint, "XDG_DOCUMENTS_DIR": documents_dir}

    def requests(self):
        """The paths of the listing and download requests the service got so far, in order."""
        with open(self._log.name, encoding="utf-8") as f:
            return f.read().split()

    def release(self):
        """Lets the held requests go on."""
        self.process.stdin.write("release\n")
        self.process.stdin.flush()

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


# ------------------------------------------------------------------ the other application

def focused_text(pid):
    """The editable text control of process `pid` that has the keyboard focus, as the
    accessibility bus shows it, or None."""
    # Every node, shown or not: a notebook whose tabs are hidden (Mousepad's) calls its page
    # tab not showing although the text inside it is.
    application = Ui(pid)._application()
    stack, visited = ([application] if application is not None else []), 0
    while stack and visited < 5000:
        node = stack.pop()
        visited += 1
        try:
            states = node.get_state_set()
            if ("Text" in node.get_interfaces() and states.contains(Atspi.StateType.FOCUSED)
                    and states.contains(Atspi.StateType.EDITABLE)):
                return node
            stack.extend(child for child in (node.get_child_at_index(i)
                                             for i in range(node.get_child_count()))
                         if child is not None)
        except gi.repository.GLib.Error:
            continue  # gone while we looked
    return None


class DesktopApp:
    """An installed application (FeatherPad, Mousepad, Firefox ESR, …) started with `command`
    and ended at the end.

        with DesktopApp(["mousepad", path]) as editor:
            editor.wait_until_active()
    """

    def __init__(self, command, env=None):
        environment = dict(os.environ)
        environment.update(env or {})
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, env=environment)
        self.pid = self.process.pid

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def wait_until_active(self, timeout=TIMEOUT_S):
        """Waits until a window of this application is the active window and returns it."""
        wait_for("the application's window to be active",
                 lambda: active_window_pid() == self.pid, timeout)
        return active_window()

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class TargetApp:
    """A target text application (tests/harness/apps) with its contents dumped to a file.

        with TargetApp(["/usr/bin/python3", GTK_APP], "--multi", "Hello") as target:
            target.wait_until_active()
            ... target.dump()["multi"] ...
    """

    def __init__(self, command, *args):
        self._dir = tempfile.TemporaryDirectory(prefix="penwhisk-target-")
        self.dump_path = os.path.join(self._dir.name, "dump.json")
        self.process = subprocess.Popen([*command, "--dump", self.dump_path, *args],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True)
        self.pid = self.process.pid
        self.errors = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def wait_until_active(self, timeout=TIMEOUT_S):
        """Waits until a window of this application is the active window and returns it."""
        wait_for("the target application's window to be active",
                 lambda: active_window_pid() == self.pid and self.dump() is not None, timeout)
        return active_window()

    def dump(self):
        """The fields' contents ({"single": …, "multi": …}) or None before the first dump."""
        try:
            with open(self.dump_path, encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def wait_for_dump(self, what, predicate, timeout=TIMEOUT_S):
        """Waits until `predicate(dump)` holds and returns the dump."""
        return wait_for(what, lambda: (lambda d: d if d and predicate(d) else None)(self.dump()),
                        timeout)

    def close(self):
        """Ends the application; what it wrote to standard error is then in `errors`."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.errors is None:
            self.errors = self.process.stderr.read()
        self._dir.cleanup()
