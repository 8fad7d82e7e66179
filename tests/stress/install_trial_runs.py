"""The runs both installer trials make (install_trials.py on Linux,
windows_install_trials.py under Wine): an uninterrupted update timed, updates
killed at random moments with their recovery checked, and rounds of two
installers at once. What differs between the systems (how an installer is
started, how its end is read, what a kill may leave) comes from the trial's
`updates` object:

    start(target, own_session=True) -> Popen, its output piped as text
    update(target), rollback(target) -> (exit code, why it failed)
    start_beside(target) -> Popen; finish(process) -> (exit code, why)
    kill_delay(choose, trial, span) -> seconds after "replacing the installation"
    gone(pid) -> whether the killed installer left nothing running
    absent(parent, leftover) -> (problem or None, whether it is a mix)
    previous_whole(previous, release) -> whether NAME.previous is as it may be
    outcome(state, leftover) -> where the kill landed"""

import argparse
import os
import random
import signal
import time
from types import SimpleNamespace


def hidden(parent):
    return sorted(n for n in os.listdir(parent) if n.startswith("."))


def time_updates(updates, install_old, releases, new, check_release):
    """How long an uninterrupted update takes and how long its replacing
    stage (the shortest seen), or None when one failed."""
    durations, replacing = [], []
    for _ in range(2):
        target = install_old()
        began = time.monotonic()
        process = updates.start(target, own_session=False)
        for line in process.stdout:
            if "replacing the installation" in line:
                replacing.append(time.monotonic() - began)
        if process.wait(timeout=600) != 0 or not replacing or \
                (check_release and releases.which(target) != new):
            print("an uninterrupted update failed")
            return None
        durations.append(time.monotonic() - began)
    return max(durations), min(d - r for d, r in zip(durations, replacing))


def kill_trials(updates, install_old, releases, versions, trials, duration, span, choose):
    """Each trial kills an update at a random moment, checks what it left and
    that the next run finishes the update and keeps rollback working."""
    older, old, new = versions
    result = SimpleNamespace(outcomes={}, finished_first=0, mixes=0, no_installation=0,
                             failed_recoveries=0, stragglers=0)
    for trial in range(trials):
        target = install_old()
        parent = os.path.dirname(target)
        previous = target + ".previous"
        process = updates.start(target)
        if trial % 2:
            time.sleep(choose.uniform(0, duration))
        else:
            # Timed from the installer's own word that it is replacing,
            # as the time unpacking takes varies with the machine's load.
            for line in process.stdout:
                if "replacing the installation" in line:
                    break
            time.sleep(updates.kill_delay(choose, trial, span))
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        code = process.wait(timeout=60)
        process.stdout.close()
        if not updates.gone(process.pid):
            result.stragglers += 1
        if code == 0:
            result.finished_first += 1

        state = (releases.which(target), releases.which(previous))
        leftover = hidden(parent)
        problems = []
        if state[0] == "absent":
            result.no_installation += 1
            problem, mixed = updates.absent(parent, leftover)
            if problem:
                result.mixes += mixed
                problems.append(problem)
        elif state[0] not in (old, new):
            result.mixes += 1
            problems.append(f"installation is {state[0]}")
        if not updates.previous_whole(previous, state[1]):
            result.mixes += 1
            problems.append(f"previous is {state[1]}")
        if not problems:
            label = updates.outcome(state, leftover)
            result.outcomes[label] = result.outcomes.get(label, 0) + 1

        # The next run finishes the update and clears every left-over;
        # going back to the previous release still works.
        again, why = updates.update(target)
        kept = releases.which(previous)
        if again != 0:
            problems.append(f"next run failed: {why}")
        elif releases.which(target) != new:
            problems.append("next run did not install the new release")
        elif hidden(parent):
            problems.append(f"left-overs after the next run: {hidden(parent)}")
        elif kept not in (older, old, new, "absent"):
            problems.append(f"previous after the next run is {kept}")
        elif kept != "absent":
            back, why = updates.rollback(target)
            if back != 0 or releases.which(target) != kept:
                problems.append(f"rollback failed: {why}")
        if any(p.startswith(("next run", "left-overs", "previous after", "rollback"))
               for p in problems):
            result.failed_recoveries += 1
        if problems:
            print(f"trial {trial}: " + "; ".join(problems))
    return result


def pair_rounds(updates, install_old, releases, versions, pairs, duration, choose):
    """Two installers at once, the second started at a random moment of the
    first's run: both must finish with the whole new release installed."""
    _, old, new = versions
    result = SimpleNamespace(pairs=pairs, broken=0, pair_failures=0)
    for pair in range(pairs):
        target = install_old()
        first = updates.start_beside(target)
        time.sleep(choose.uniform(0, duration))
        second = updates.start_beside(target)
        results = [updates.finish(p) for p in (first, second)]
        problems = [f"an installer failed: {why}" for code, why in results if code != 0]
        state = (releases.which(target), releases.which(target + ".previous"))
        if state[0] != new or state[1] not in (old, new):
            result.broken += 1
            problems.append(f"installation {state[0]}, previous {state[1]}")
        parent = os.path.dirname(target)
        if hidden(parent):
            problems.append(f"left-overs: {hidden(parent)}")
        if problems:
            result.pair_failures += 1
            print(f"pair {pair}: " + "; ".join(problems))
    return result


def run_all(updates, install_old, releases, versions, trials, pairs, choose, check_release):
    """The timed updates, the kill trials and the pair rounds, in that order:
    (duration, replacing span, kill results, pair results), or None when an
    uninterrupted update failed. Unpacking takes most of an update's time,
    so half the kills fall anywhere and half in the short replacing stage."""
    timed = time_updates(updates, install_old, releases, versions[2], check_release)
    if timed is None:
        return None
    duration, span = timed
    kills = kill_trials(updates, install_old, releases, versions, trials, duration, span, choose)
    two = pair_rounds(updates, install_old, releases, versions, pairs, duration, choose)
    return duration, span, kills, two


def parse_options(folder, trials, files, pairs_help):
    """The trials' common options after the folder they take, and the random
    choices their seed (given, or picked and printed) makes."""
    parser = argparse.ArgumentParser()
    parser.add_argument(folder)
    parser.add_argument("--trials", type=int, default=trials)
    parser.add_argument("--pairs", type=int, default=None, help=pairs_help)
    parser.add_argument("--files", type=int, default=files)
    parser.add_argument("--seed", type=int, default=None)
    options = parser.parse_args()
    if options.seed is None:
        options.seed = random.randrange(1 << 30)
    return options, random.Random(options.seed)
