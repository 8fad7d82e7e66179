"""Window shell services the main program reaches only on rare paths: a
message dialog asked for from a background thread, and a restart."""

import os
import subprocess

from zvtest.session import wait_until

FIXTURE = os.environ.get("ZV_E2E_SHELL_FIXTURE", "")


def run_fixture(session, mode, log, env=None):
    out = open(log, "w")
    environment = session.environment(env)
    environment["ZV_FIXTURE_MODE"] = mode
    process = subprocess.Popen([FIXTURE], env=environment, stdout=out,
                               stderr=subprocess.STDOUT, start_new_session=True)
    return process


def answer_dialog(session, process, log):
    """Waits for the dialog over the fixture's window, checks the waiting side
    is still waiting, closes the dialog with Return and sees the program end."""
    try:
        # The dialog is titled with the product name and sits over the window.
        wait_until(lambda: len(session.windows_titled("Shell Fixture")) >= 2, 30,
                   what="the dialog")
        windows = session.windows_titled("Shell Fixture")
        sizes = {w: session.geometry(w)[2:] for w in windows}
        dialog = [w for w, size in sizes.items() if size != (640, 400)][0]
        session.screenshot("message-dialog", window=dialog)
        assert open(log).read().count("closed") == 0  # the thread still waits
        session.xdotool("windowfocus", "--sync", str(dialog))
        session.xdotool("key", "Return")
        assert process.wait(timeout=20) == 0
        assert "closed" in open(log).read()
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def test_dialog_from_a_background_thread(session):
    log = os.path.join(session.root, "fixture.log")
    answer_dialog(session, run_fixture(session, "dialog", log), log)


def test_dialog_on_the_main_thread_before_the_event_loop(session):
    # Shown by the set-up step, before the loop runs: it must appear and
    # answer, not wait for a loop that its own wait keeps from starting.
    log = os.path.join(session.root, "fixture.log")
    answer_dialog(session, run_fixture(session, "early-dialog", log), log)


def test_restart_starts_a_new_instance_after_the_exit(session):
    log = os.path.join(session.root, "fixture.log")
    marker = os.path.join(session.root, "first-run")
    process = run_fixture(session, "restart", log, {"ZV_FIXTURE_MARKER": marker})
    assert process.wait(timeout=30) == 0
    # The new run went through the single-instance guard as a first instance
    # (the old one had released it) and wrote to the inherited output.
    wait_until(lambda: "restarted" in open(log).read(), 30, what="the new run")
    text = open(log).read()
    assert "handed over" not in text
    new_pid = int(text.split("restarted ")[1].split()[0])
    assert new_pid != process.pid
    wait_until(lambda: not os.path.exists(f"/proc/{new_pid}") or
               open(f"/proc/{new_pid}/stat").read().split()[2] == "Z", 30,
               what="the new run to end")
