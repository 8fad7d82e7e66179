"""The few Xlib calls the tests need that xdotool does not offer, through
ctypes: asking a window to close as a window manager would (WM_DELETE_WINDOW),
the input focus, watching windows being mapped and reading a window's pixels
as they first appear (for the benchmarks)."""

import ctypes
import ctypes.util
import select
import time

_xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")

Window = ctypes.c_ulong
Atom = ctypes.c_ulong


class _ClientMessageData(ctypes.Union):
    _fields_ = [("b", ctypes.c_char * 20), ("s", ctypes.c_short * 10), ("l", ctypes.c_long * 5)]


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("data", _ClientMessageData)]


class _XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", Window), ("window", Window),
                ("override_redirect", ctypes.c_int)]


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", _XClientMessageEvent), ("xmap", _XMapEvent),
                ("pad", ctypes.c_long * 24)]


_xlib.XOpenDisplay.restype = ctypes.c_void_p
_xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
_xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
_xlib.XInternAtom.restype = Atom
_xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_xlib.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(_XEvent)]
_xlib.XFlush.argtypes = [ctypes.c_void_p]
_xlib.XDefaultRootWindow.restype = Window
_xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_xlib.XSelectInput.argtypes = [ctypes.c_void_p, Window, ctypes.c_long]
_xlib.XPending.argtypes = [ctypes.c_void_p]
_xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XEvent)]
_xlib.XConnectionNumber.argtypes = [ctypes.c_void_p]
_xlib.XFetchName.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(ctypes.c_char_p)]
_xlib.XFree.argtypes = [ctypes.c_void_p]
_xlib.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(Window),
                                 ctypes.POINTER(ctypes.c_int)]
_xlib.XSetInputFocus.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_ulong]
_xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]


class _XImage(ctypes.Structure):
    # The leading members of Xlib's XImage, as far as the pixels need.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


_xlib.XGetImage.restype = ctypes.POINTER(_XImage)
_xlib.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                            ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_xlib.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
# A window that is not viewable yet answers XGetImage with BadMatch, on which
# Xlib's own handler would end the process: such errors only mean "not yet".
_ignore_errors = _ERROR_HANDLER(lambda display, error: 0)
_xlib.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
_xlib.XSetErrorHandler.restype = ctypes.c_void_p

_ALL_PLANES = 0xFFFFFFFF
_Z_PIXMAP = 2

_CLIENT_MESSAGE = 33
_MAP_NOTIFY = 19
_SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
_POINTER_ROOT = 1


class Display:
    def __init__(self, name):
        self.handle = _xlib.XOpenDisplay(name.encode())
        if not self.handle:
            raise RuntimeError(f"cannot open display {name}")

    def close(self):
        if self.handle:
            _xlib.XCloseDisplay(self.handle)
            self.handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def request_close(self, window):
        """Sends WM_DELETE_WINDOW, as a window manager does for the close button."""
        event = _XEvent()
        event.xclient.type = _CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = _xlib.XInternAtom(self.handle, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data.l[0] = _xlib.XInternAtom(self.handle, b"WM_DELETE_WINDOW", 0)
        event.xclient.data.l[1] = 0  # CurrentTime
        _xlib.XSendEvent(self.handle, window, 0, 0, ctypes.byref(event))
        _xlib.XFlush(self.handle)

    def focus(self):
        window = Window()
        revert = ctypes.c_int()
        _xlib.XGetInputFocus(self.handle, ctypes.byref(window), ctypes.byref(revert))
        return window.value

    def focus_root(self):
        _xlib.XSetInputFocus(self.handle, _POINTER_ROOT, _POINTER_ROOT, 0)
        _xlib.XSync(self.handle, 0)

    def name(self, window):
        name = ctypes.c_char_p()
        if not _xlib.XFetchName(self.handle, window, ctypes.byref(name)) or not name.value:
            return None
        value = name.value.decode(errors="replace")
        _xlib.XFree(name)
        return value

    def watch_maps(self):
        """Starts reporting windows mapped on the root window."""
        _xlib.XSelectInput(self.handle, _xlib.XDefaultRootWindow(self.handle),
                           _SUBSTRUCTURE_NOTIFY_MASK)
        _xlib.XFlush(self.handle)

    def pixels(self, window, x, y, width, height):
        """The window's pixels in that rectangle as rows of (r, g, b), or None
        while it cannot be read (not mapped yet)."""
        _xlib.XSetErrorHandler(_ignore_errors)
        image = _xlib.XGetImage(self.handle, window, x, y, width, height, _ALL_PLANES, _Z_PIXMAP)
        if not image:
            return None
        try:
            im = image.contents
            if im.bits_per_pixel != 32:
                raise RuntimeError(f"{im.bits_per_pixel} bits per pixel are not read here")
            raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            rows = []
            for row in range(im.height):
                line = raw[row * im.bytes_per_line:row * im.bytes_per_line + 4 * im.width]
                # ZPixmap at depth 24 on a little-endian server: B, G, R, unused.
                rows.append([(line[i + 2], line[i + 1], line[i]) for i in range(0, len(line), 4)])
            return rows
        finally:
            _xlib.XDestroyImage(image)

    def wait_for_pixels(self, window, rectangle, predicate, timeout, interval=0.002):
        """Reads the rectangle (x, y, width, height) of the window every
        `interval` seconds until predicate(rows) holds; returns
        time.monotonic() of the read that showed it, or None. Late by at most
        the interval and one read (a small rectangle reads in well under a
        millisecond)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            at = time.monotonic()
            rows = self.pixels(window, *rectangle)
            if rows is not None and predicate(rows):
                return at
            time.sleep(interval)
        return None

    def wait_for_map(self, title, timeout):
        """Waits for a top-level window titled `title` (any, when None) to be
        mapped; returns time.monotonic() at the moment the event was read, or
        None. The window is then in last_mapped."""
        deadline = time.monotonic() + timeout
        fd = _xlib.XConnectionNumber(self.handle)
        event = _XEvent()
        while True:
            while _xlib.XPending(self.handle):
                _xlib.XNextEvent(self.handle, ctypes.byref(event))
                if event.type == _MAP_NOTIFY:
                    at = time.monotonic()
                    if title is None or self.name(event.xmap.window) == title:
                        self.last_mapped = event.xmap.window
                        return at
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            select.select([fd], [], [], left)
