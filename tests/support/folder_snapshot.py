"""What a folder holds, to tell whether two trees are the same release: every
entry below it with its file's digest, its link's target or that it is a
folder."""

import hashlib
import os


def snapshot(folder):
    """Every entry below the folder: file digests, link targets, folders.
    None when the folder is not there."""
    if not os.path.isdir(folder) or os.path.islink(folder):
        return None
    found = {}
    for root, dirs, names in os.walk(folder):
        for entry in dirs + names:
            path = os.path.join(root, entry)
            relative = os.path.relpath(path, folder)
            if os.path.islink(path):
                found[relative] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[relative] = ("folder",)
            else:
                digest = hashlib.sha256()
                with open(path, "rb") as f:
                    for block in iter(lambda: f.read(1 << 20), b""):
                        digest.update(block)
                found[relative] = ("file", digest.hexdigest())
    return found
