"""A second launch hands over to the running instance, which presents its
window, and ends without a window of its own. No session bus is used."""

import os
import time

from zvtest import x11
from zvtest.session import wait_until


def test_second_launch_presents_the_first_window(session):
    server = session.server()
    server.route("/app/", "<!doctype html><title>Shop</title>")
    env = {"ZENTAVO_URL": server.url("/app/")}
    first = session.launch(env=env)
    window = session.main_window()
    # Hide it and move the focus away, as if the user had minimised it.
    session.xdotool("windowunmap", "--sync", str(window))
    with x11.Display(session.display) as display:
        display.focus_root()
    assert session.windows() == []

    second = session.launch(env=env, wait_for_window=False, inspector=False)
    started = time.monotonic()
    assert second.wait(timeout=20) == 0
    assert time.monotonic() - started < 10
    assert second.stderr().count("Zentavo failed to start") == 0

    # The first instance's window is back, and it has the keyboard focus.
    wait_until(lambda: session.windows() == [window], 10, what="the window to come back")
    with x11.Display(session.display) as display:
        def focused():
            return display.focus() == window
        wait_until(focused, 10, what="the keyboard focus")
    assert first.running()
    # The guard is the lock file and socket in the runtime folder.
    names = sorted(os.listdir(session.runtime_dir))
    assert "com.velmorant.zentavo.lock" in names and "com.velmorant.zentavo.socket" in names


def test_guard_is_released_when_the_first_instance_ends(session):
    server = session.server()
    server.route("/app/", "<!doctype html><title>Shop</title>")
    env = {"ZENTAVO_URL": server.url("/app/")}
    first = session.launch(env=env)
    session.request_close(session.main_window())
    assert first.wait(timeout=20) == 0
    # A later start is a first instance again.
    second = session.launch(env=env)
    assert second.running()
    assert len(session.windows()) == 1
