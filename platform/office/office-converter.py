#!/usr/bin/python3
"""Keeps one headless LibreOffice running and converts documents to PDF on request.

usage: office-converter.py SOCKET PROFILE SOFFICE

Connects to the Unix socket SOCKET (the caller listens on it), starts SOFFICE with its user
profile in the folder PROFILE and a pipe under an unguessable name for the UNO bridge, and says
"READY" once the bridge answers on a pipe of this account. Each request is one line, "CONVERT<TAB>input<TAB>output.pdf" (file URLs, every
byte that needs it percent-encoded); the answer is
"OK", or "FAIL<TAB>reason" when the document does not convert. When LibreOffice itself is lost
the answer (or the start's answer) is "LOST<TAB>reason" and this program ends, so that the
caller starts a new one. It also ends when the socket closes or the caller dies; the caller ends
its whole process group, LibreOffice included, when a conversion takes too long.
"""
import os
import secrets
import signal
import socket
import stat
import subprocess
import sys
import threading
import time

try:
    import uno
    from com.sun.star.beans import PropertyValue
    from com.sun.star.connection import NoConnectException
    from com.sun.star.lang import DisposedException
except ImportError as error:  # python3-uno missing: the caller converts without us
    uno = None
    IMPORT_ERROR = str(error)

# The export filter for each kind of document LibreOffice loads, as its own PDF conversion
# chooses it.
FILTERS = (
    ("com.sun.star.text.WebDocument", "writer_web_pdf_Export"),
    ("com.sun.star.text.GlobalDocument", "writer_globaldocument_pdf_Export"),
    ("com.sun.star.text.TextDocument", "writer_pdf_Export"),
    ("com.sun.star.sheet.SpreadsheetDocument", "calc_pdf_Export"),
    ("com.sun.star.presentation.PresentationDocument", "impress_pdf_Export"),
    ("com.sun.star.drawing.DrawingDocument", "draw_pdf_Export"),
)


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def say(conn, *fields):
    text = "\t".join(f.replace("\t", " ").replace("\n", " ") for f in fields) + "\n"
    conn.sendall(text.encode("utf-8"))


def watch_parent(parent):
    """Ends the whole group when the caller is gone (this program was handed to init)."""
    while True:
        if os.getppid() != parent:
            os.killpg(0, signal.SIGKILL)
        time.sleep(0.5)


def watch_office(office):
    """Ends this program when LibreOffice ends between documents, so that the caller sees it
    gone and starts a new one before its next document instead of losing that one."""
    office.wait()
    os._exit(3)


# LibreOffice makes the socket of a bridge pipe named NAME as /tmp/OSL_PIPE_<uid>_NAME,
# whatever TMPDIR says, in a folder every account can write to.
PIPE_FOLDER = "/tmp"
PIPE_PREFIX = "tsl-office-"


def pipe_path(name):
    return os.path.join(PIPE_FOLDER, "OSL_PIPE_%d_%s" % (os.geteuid(), name))


def listening_sockets():
    """The paths of the Unix sockets bound now on this machine."""
    paths = set()
    try:
        with open("/proc/net/unix", encoding="utf-8", errors="replace") as table:
            next(table, None)
            for line in table:
                fields = line.split(None, 7)
                if len(fields) == 8:
                    paths.add(fields[7].rstrip("\n"))
    except OSError:
        return None
    return paths


def remove_stale_pipes():
    """Removes the bridge pipes of this account's converters that nothing is bound to any
    more: a converter that was killed leaves its pipe behind."""
    bound = listening_sockets()
    if bound is None:
        return
    prefix = os.path.basename(pipe_path(PIPE_PREFIX))
    try:
        names = os.listdir(PIPE_FOLDER)
    except OSError:
        return
    for name in names:
        path = os.path.join(PIPE_FOLDER, name)
        if name.startswith(prefix) and path not in bound:
            remove_own_socket(path)


def remove_own_socket(path):
    """Removes the socket at path if this account made it; anything else there stays."""
    try:
        st = os.lstat(path)
        if stat.S_ISSOCK(st.st_mode) and st.st_uid == os.geteuid():
            os.unlink(path)
    except OSError:
        pass


def pipe_is_ours(path):
    """Whether LibreOffice has made the pipe: a socket of this account. Another account can
    make a file under the name first, but can neither replace nor remove ours in the sticky
    folder, so once ours is there it stays ours. Raises when the name was taken."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return False
    if not stat.S_ISSOCK(st.st_mode) or st.st_uid != os.geteuid():
        raise RuntimeError("the bridge pipe %s was made by another account (uid %d)"
                           % (path, st.st_uid))
    return True


def start_office(soffice, profile):
    remove_stale_pipes()
    # A name nobody can guess: a socket made in advance under a name we use next would have
    # us connect to its maker and talk to it.
    pipe = PIPE_PREFIX + secrets.token_hex(16)
    argv = [soffice, "--headless", "--invisible", "--nologo", "--norestore", "--nodefault",
            "--nolockcheck", "-env:UserInstallation=" + uno.systemPathToFileUrl(profile),
            "--accept=pipe,name=%s;urp;StarOffice.ComponentContext" % pipe]
    # LibreOffice's own temporary files go beside its profile, into the converter's folder that
    # its owner removes, not into the caller's temporary folder, where a killed LibreOffice
    # would leave them.
    scratch = os.path.join(os.path.dirname(os.path.abspath(profile)), "tmp")
    os.makedirs(scratch, mode=0o700, exist_ok=True)
    office = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, env=dict(os.environ, TMPDIR=scratch))
    try:
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext(
            "com.sun.star.bridge.UnoUrlResolver", local)
        url = "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe
        while True:
            if office.poll() is not None:
                raise RuntimeError("LibreOffice ended at start (exit code %d)"
                                   % office.returncode)
            try:
                if pipe_is_ours(pipe_path(pipe)):
                    remote = resolver.resolve(url)
                    break
            except NoConnectException:
                pass
            time.sleep(0.1)
        desktop = remote.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop",
                                                                  remote)
    except BaseException:
        # No LibreOffice is left running without a converter that drives it.
        office.kill()
        office.wait()
        remove_pipe(pipe)
        raise
    return office, desktop, pipe


def remove_pipe(name):
    remove_own_socket(pipe_path(name))


def convert(desktop, source, target):
    """Converts the document at the URL source into a PDF at the URL target: None when the
    PDF is written, else the reason."""
    # Hostile documents run no macros and fetch no linked content.
    args = (prop("Hidden", True), prop("ReadOnly", True), prop("MacroExecutionMode", 0),
            prop("UpdateDocMode", 0))
    try:
        doc = desktop.loadComponentFromURL(source, "_blank", 0, args)
    except DisposedException:
        raise
    except Exception as error:  # a UNO exception: the document does not load
        return "the document does not open: %s" % (getattr(error, "Message", "") or error)
    if doc is None:
        return "the document does not open"
    try:
        name = next((f for service, f in FILTERS if doc.supportsService(service)), None)
        if name is None:
            return "the document is of no kind that converts to PDF"
        try:
            doc.storeToURL(target, (prop("FilterName", name),))
        except DisposedException:
            raise
        except Exception as error:
            return "the PDF was not written: %s" % (getattr(error, "Message", "") or error)
        return None
    finally:
        try:
            doc.close(True)
        except DisposedException:
            raise
        except Exception:
            doc.dispose()


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    path, profile, soffice = sys.argv[1:]
    threading.Thread(target=watch_parent, args=(os.getppid(),), daemon=True).start()
    conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    conn.connect(path)
    if uno is None:
        say(conn, "LOST", "python3-uno is not installed: " + IMPORT_ERROR)
        return 3
    try:
        office, desktop, pipe = start_office(soffice, profile)
    except Exception as error:
        say(conn, "LOST", "LibreOffice did not start: %s" % error)
        return 3
    threading.Thread(target=watch_office, args=(office,), daemon=True).start()
    say(conn, "READY")
    requests = conn.makefile("r", encoding="utf-8", newline="\n")
    for line in requests:
        fields = line.rstrip("\n").split("\t")
        if len(fields) != 3 or fields[0] != "CONVERT":
            say(conn, "FAIL", "unknown request")
            continue
        try:
            reason = convert(desktop, fields[1], fields[2])
        except Exception as error:  # the bridge is gone: LibreOffice died
            lost = office.poll() is not None
            say(conn, "LOST", "LibreOffice %s: %s" % ("ended" if lost else "stopped answering",
                                                       getattr(error, "Message", "") or error))
            return 3
        if reason is not None and office.poll() is not None:
            say(conn, "LOST", "LibreOffice ended: " + reason)
            return 3
        if reason is None:
            say(conn, "OK")
        else:
            say(conn, "FAIL", reason)
    # The caller closed the socket: LibreOffice ends with us, asked first (its end ends this
    # program through the watch), then killed with the whole group (a terminate over the bridge
    # may not return).
    threading.Thread(target=desktop.terminate, daemon=True).start()
    time.sleep(5)
    remove_pipe(pipe)
    os.killpg(0, signal.SIGKILL)
    return 0


if __name__ == "__main__":
    sys.exit(main())
