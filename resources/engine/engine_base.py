"""What the demo engine and the tests' fake engine share (Python 3 standard library only).

The engine's command line, the identity line, the TLS server context, admin frames, the watch
on standard input, the Remote Script check and install, and the diagnostics archive. Nothing
here reads a file or a variable that steers it; each engine script loads this module by path
beside itself (it runs isolated, -I, so its folder is not on the import path).
"""

import argparse
import errno
import fcntl
import grp
import hashlib
import json
import os
import pwd
import shutil
import signal
import ssl
import stat
import struct
import sys
import threading
import time
import uuid
import zipfile

MAX_FRAME = 1048576


def log(level, message):
    """One log line on standard output. A reader that went away costs the line, not the engine."""
    try:
        print(f"{level} {message}", flush=True)
    except (OSError, ValueError):
        pass


def warn(message):
    """One line on standard error, where there is one: standard output may carry a reply."""
    try:
        if sys.stderr:
            print(f"WARNING {message}", file=sys.stderr, flush=True)
    except (OSError, ValueError):
        pass


def load_sibling(name):
    """The module `name`.py beside this one (the engine's folder is on the import path)."""
    import importlib
    return importlib.import_module(name)


def engine_options(description):
    """A parser of the engine's command line; a caller may add options of its own."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--public-host", default="127.0.0.1")
    parser.add_argument("--public-port", type=int, default=9316)
    parser.add_argument("--no-legacy-shared-midi", action="store_true")
    parser.add_argument("--managed-stdin", action="store_true")
    parser.add_argument("--tls-identity-stdin", action="store_true")
    parser.add_argument("--require-device-approval", action="store_true")
    parser.add_argument("--no-bonjour", action="store_true")
    parser.add_argument("--usb-tunnel", action="store_true")
    parser.add_argument("--android-adb-tunnel", action="store_true")
    parser.add_argument("--android-adb-path")
    # The Remote Script check and install.
    parser.add_argument("--script-bundle")
    parser.add_argument("--script-library")
    parser.add_argument("--install-script", action="store_true")
    # The diagnostics export.
    parser.add_argument("--export-diagnostics", metavar="DESTINATION")
    parser.add_argument("--desktop-version")
    return parser


def read_identity():
    """The identity line on standard input: (certificate PEM, private key PEM)."""
    identity = json.loads(sys.stdin.readline())
    return identity["certificate_pem"], identity["private_key_pem"]


def tls_context(certificate_pem, private_key_pem):
    """A TLS 1.2+ server context for the identity. The PEM texts pass through anonymous memory
    files, so the private key never lands on a file system."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    descriptors = []
    try:
        for name, text in (("certificate", certificate_pem), ("key", private_key_pem)):
            descriptor = os.memfd_create(name, os.MFD_CLOEXEC)
            descriptors.append(descriptor)
            data = text.encode("utf-8")
            while data:
                data = data[os.write(descriptor, data):]
        certificate, key = (f"/proc/self/fd/{descriptor}" for descriptor in descriptors)
        context.load_cert_chain(certificate, key)
    finally:
        for descriptor in descriptors:
            os.close(descriptor)
    return context


def encode_frame(body):
    data = json.dumps(body, separators=(",", ":")).encode("utf-8")
    return struct.pack(">I", len(data)) + data


def read_exact(stream, count):
    data = b""
    while len(data) < count:
        chunk = stream.recv(count - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_frame(stream):
    """The next frame's body; EOFError at the end of the stream, ValueError for a length out of
    range or a body that is not a JSON object."""
    (length,) = struct.unpack(">I", read_exact(stream, 4))
    if length == 0 or length > MAX_FRAME:
        raise ValueError(f"bad frame length {length}")
    body = json.loads(read_exact(stream, length).decode("utf-8"))
    if not isinstance(body, dict):
        raise ValueError("frame body is not an object")
    return body


def watch_standard_input():
    """Ends the engine when its standard input ends: the application that runs it has gone.
    Neither a closed standard output nor anything else the watch meets keeps the engine alive."""
    def watch():
        try:
            while os.read(0, 4096):
                pass
        except OSError:
            pass
        finally:
            try:
                log("INFO", "standard input closed, stopping")
            finally:
                os._exit(0)
    threading.Thread(target=watch, name="standard-input", daemon=True).start()


MAX_SCRIPT_FILE = 16 * 1048576


def file_digest(path):
    """SHA-256 of the regular file at `path`, opened without following a link or waiting on a
    FIFO; ValueError for anything else or a file above MAX_SCRIPT_FILE."""
    descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    with os.fdopen(descriptor, "rb") as handle:
        status = os.fstat(handle.fileno())
        if not stat.S_ISREG(status.st_mode) or status.st_size > MAX_SCRIPT_FILE:
            raise ValueError(f"{path} is not a script file")
        digest = hashlib.sha256()
        for chunk in iter(lambda: handle.read(65536), b""):
            digest.update(chunk)
        return digest.hexdigest()


def private_group(gid):
    """Whether `gid` is this user's private group: the group of the user's own name that is their
    primary group and lists nobody, which lets no one else write where it may."""
    try:
        account = pwd.getpwuid(os.getuid())
        entry = grp.getgrgid(gid)
    except KeyError:
        return False
    return account.pw_gid == gid and entry.gr_name == account.pw_name and not entry.gr_mem


def writable_by_others(status):
    """Whether anyone but this user may write what `status` describes: everyone, or a group that
    is not the user's private one. The application holds the install's target to the same rule."""
    if status.st_mode & stat.S_IWOTH:
        return True
    return bool(status.st_mode & stat.S_IWGRP) and not private_group(status.st_gid)


def script_tree(folder, ignore=None, own=False):
    """The script in `folder`: {path inside it: SHA-256 of its contents} for every file, and every
    folder as its path with a trailing "/" (value None). None when `folder` is not a folder or
    holds anything but folders and regular files (a symbolic link, say), or, with `own`, anything
    of another user's or that others may write. The bytecode caches Live writes beside the
    sources (__pycache__) are left out, but they must hold only regular files of this user's own,
    as Live running as this user writes them. `ignore` is copytree's ignore."""
    tree = {}

    def check(path, status):
        if own and (status.st_uid != os.getuid() or writable_by_others(status)):
            raise ValueError(f"{path} is not this user's alone")

    def caches(path):
        for name in os.listdir(path):
            status = os.lstat(os.path.join(path, name))
            if not stat.S_ISREG(status.st_mode) or status.st_uid != os.getuid():
                raise ValueError(f"{path}/{name} is no cache of this user's")

    def walk(path, inside):
        names = sorted(os.listdir(path))
        ignored = ignore(path, names) if ignore else set()
        for name in names:
            if name in ignored:
                continue
            child = os.path.join(path, name)
            status = os.lstat(child)
            check(child, status)
            if stat.S_ISDIR(status.st_mode) and name == "__pycache__":
                caches(child)
            elif stat.S_ISDIR(status.st_mode):
                tree[inside + name + "/"] = None
                walk(child, inside + name + "/")
            elif stat.S_ISREG(status.st_mode):
                tree[inside + name] = file_digest(child)
            else:
                raise ValueError(f"{child} is neither a file nor a folder")

    try:
        status = os.lstat(folder)
        if not stat.S_ISDIR(status.st_mode):
            return None
        check(folder, status)
        walk(folder, "")
    except (OSError, ValueError):
        return None
    return tree


def remote_script(bundle, library, install, manifest, ignore=None):
    """The Remote Script check (install False) or install of `bundle` into the User Library
    `library` (None when none is given). `manifest` is the bundle's manifest.json. Returns the
    reply and the exit status: a check gives {"version", "buildId", "exists", "current"}, an
    install {"changed", "backup"}, a failure {"error": text} with status 1. The installed copy is
    current when it holds the bundle's files with their contents and nothing else, all this user's
    own and written by nobody else (script_tree); `ignore` is copytree's ignore."""
    installed = os.path.join(library, "Remote Scripts", "NorvSession") if library else None

    def current():
        expected = script_tree(bundle, ignore)
        return expected is not None and script_tree(installed, ignore, own=True) == expected

    if not install:
        exists = bool(installed) and os.path.isdir(installed)
        return {"version": manifest["version"], "buildId": manifest["build_id"], "exists": exists,
                "current": exists and current()}, 0
    if not installed:
        return {"error": "No User Library given"}, 1
    if current():
        return {"changed": False, "backup": None}, 0
    try:
        return {"changed": True, "backup": install_script(bundle, installed, ignore)}, 0
    except OSError as error:
        return {"error": f"The Remote Script could not be installed: {failure_text(error)}"}, 1


STAGING_PREFIX = ".NorvSession.staging-"


def failure_text(error):
    """The first reason of a failed copy (copytree gathers one per file) or of any other error."""
    if isinstance(error, shutil.Error) and error.args and isinstance(error.args[0], list) and error.args[0]:
        return str(error.args[0][0][2])
    return error.strerror if isinstance(error, OSError) and error.strerror else str(error)


def sync_path(path, follow=False):
    """Makes a file's contents or a folder's entries durable; a file system that cannot sync
    folders (EINVAL) keeps none. What the staging copy holds is never followed; `follow` is for
    a folder of the user's that may be a link to one elsewhere (Remote Scripts), and opens only
    a folder."""
    flags = os.O_RDONLY | os.O_CLOEXEC | (os.O_DIRECTORY if follow else os.O_NOFOLLOW)
    descriptor = os.open(path, flags)
    try:
        os.fsync(descriptor)
    except OSError as error:
        if error.errno != errno.EINVAL:
            raise
    finally:
        os.close(descriptor)


def copy_synced(source, target):
    shutil.copy2(source, target)
    sync_path(target)


def lock_folder(path):
    """The folder opened and flock-ed exclusively: (descriptor, False) when another process holds
    it. A live install holds its staging folder so, and the kernel lets go when the process ends;
    where the file system has no locks nobody holds one, and nothing counts as stale."""
    descriptor = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        return descriptor, False
    except OSError:
        return descriptor, None
    return descriptor, True


def remove_stale_staging(scripts):
    """Removes the staging folders that killed installs left in `scripts`."""
    for name in os.listdir(scripts):
        if name.startswith(STAGING_PREFIX):
            path = os.path.join(scripts, name)
            try:
                descriptor, held = lock_folder(path)
            except OSError:
                continue
            if held:
                shutil.rmtree(path, ignore_errors=True)
            os.close(descriptor)


def install_script(bundle, installed, ignore):
    """Copies `bundle` into a staging folder beside `installed`, syncs it, then swaps it in: the
    old script is renamed aside and the copy renamed in, and a failed swap puts the old one back.
    The swap is not cut short by a terminate request; a kill leaves the old script in place, or
    whole beside it. Returns the old script's backup path, or None when there was none."""
    scripts = os.path.dirname(installed)
    os.makedirs(scripts, exist_ok=True)
    remove_stale_staging(scripts)
    staging = os.path.join(scripts, STAGING_PREFIX + uuid.uuid4().hex)
    os.mkdir(staging, 0o700)
    lock, held = lock_folder(staging)
    try:
        if held is False or os.fstat(lock).st_nlink == 0:
            raise OSError(errno.EAGAIN, "another install is running")  # its sweep took ours
        shutil.copytree(bundle, staging, ignore=ignore, copy_function=copy_synced, dirs_exist_ok=True)
        for folder, _, _ in os.walk(staging):
            sync_path(folder)
        return swap_in(staging, installed, scripts)
    finally:
        shutil.rmtree(staging, ignore_errors=True)
        os.close(lock)


def swap_in(staging, installed, scripts):
    stops = {signal.SIGTERM, signal.SIGINT, signal.SIGHUP}
    signal.pthread_sigmask(signal.SIG_BLOCK, stops)
    try:
        backup = None
        if os.path.lexists(installed):
            backup = installed + ".backup-%d" % time.time_ns()
            os.rename(installed, backup)
        try:
            os.rename(staging, installed)
        except OSError:
            if backup:
                os.rename(backup, installed)
            raise
        # The new script is in place: a folder that cannot be synced does not undo the install.
        try:
            sync_path(scripts, follow=True)
        except OSError as error:
            warn(f"could not sync {scripts}: {failure_text(error)}")
        return backup
    finally:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, stops)


def export_diagnostics(destination, desktop_version):
    """Writes the diagnostics archive: manifest.json (the desktop version and which of the
    running engine's admin credentials the application gave: NORV_ADMIN_TOKEN and
    NORV_ADMIN_CERTIFICATE_PEM, present only while an engine runs; never their values) and the
    engine log. Returns the exit status: 0, or 3 when the destination cannot be written."""
    manifest = {
        "desktop_version": desktop_version,
        "admin_token_present": "NORV_ADMIN_TOKEN" in os.environ,
        "admin_certificate_present": "NORV_ADMIN_CERTIFICATE_PEM" in os.environ,
    }
    try:
        with zipfile.ZipFile(destination, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("manifest.json", json.dumps(manifest, indent=2))
            archive.writestr("engine.log", "INFO Bridge started\n")
    except OSError as error:
        print(f"ERROR could not write {destination}: {error}", file=sys.stderr)
        return 3
    return 0
