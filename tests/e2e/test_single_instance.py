"""A second launch hands over to the running instance, which presents its
window, and ends without a window of its own. No session bus is used."""

import os
import socket
import time

from zvtest import x11
from zvtest.session import wait_until


def launch_on_a_shop_page(session):
    """The program on a page of a loopback server: its environment, its process."""
    server = session.server()
    server.route("/app/", "<!doctype html><title>Shop</title>")
    env = {"ZENTAVO_URL": server.url("/app/")}
    return env, session.launch(env=env)


def test_second_launch_presents_the_first_window(session):
    env, first = launch_on_a_shop_page(session)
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
    # The guard is the lock file and socket in a private folder of the
    # runtime folder.
    folder = os.path.join(session.runtime_dir, "com.velmorant.zentavo")
    assert os.stat(folder).st_mode & 0o777 == 0o700
    assert sorted(os.listdir(folder)) == ["instance.lock", "instance.socket"]


def test_silent_clients_do_not_hold_up_the_window(session):
    env, first = launch_on_a_shop_page(session)
    window = session.main_window()
    # Clients that connect and say nothing: were each waited for on the main
    # thread, these would keep the window (and the next launch) waiting for
    # longer than a second launch waits.
    path = os.path.join(session.runtime_dir, "com.velmorant.zentavo", "instance.socket")
    silent = []
    for _ in range(30):
        client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        client.connect(path)
        silent.append(client)
    try:
        session.xdotool("windowunmap", "--sync", str(window))
        second = session.launch(env=env, wait_for_window=False, inspector=False)
        assert second.wait(timeout=30) == 0
        assert "Zentavo failed to start" not in second.stderr()
        wait_until(lambda: session.windows() == [window], 10, what="the window to come back")
        assert first.running()
    finally:
        for client in silent:
            client.close()


def test_a_guard_folder_of_another_user_is_not_trusted(session):
    # Another user made the program's folder in a runtime folder shared with
    # them, and holds a lock there: our launch must still open its window,
    # with its guard in the user's own cache folder.
    planted = os.path.join(session.runtime_dir, "com.velmorant.zentavo")
    os.makedirs(planted)
    open(os.path.join(planted, "instance.lock"), "w").close()
    os.chown(os.path.join(planted, "instance.lock"), 65534, 65534)
    os.chown(planted, 65534, 65534)
    server = session.server()
    server.route("/app/", "<!doctype html><title>Shop</title>")
    first = session.launch(env={"ZENTAVO_URL": server.url("/app/")})
    assert first.running()
    assert len(session.windows()) == 1
    own = os.path.join(session.cache_home, "com.velmorant.zentavo")
    assert {"instance.lock", "instance.socket"} <= set(os.listdir(own))


def test_guard_is_released_when_the_first_instance_ends(session):
    env, first = launch_on_a_shop_page(session)
    session.request_close(session.main_window())
    assert first.wait(timeout=20) == 0
    # A later start is a first instance again.
    second = session.launch(env=env)
    assert second.running()
    assert len(session.windows()) == 1
