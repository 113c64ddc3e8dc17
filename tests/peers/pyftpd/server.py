"""A scriptable FTP server for faults real servers do not make on demand.

Behaviour is chosen by the login name (listings, FEAT, PWD) and by the file name (transfers):
  user "dos": LIST answers DOS/IIS lines (FEAT offers no MLST for it and for "list550"); "nofeat": FEAT answers 500; "list550": LIST answers 550;
  "oddpwd": PWD answers without quotes; "hostile": LIST names that climb out of the folder;
  "oddmlsd": MLSD lines with fractional times, ";" in names, no name, and odd spacing; anything else: a plain server.
  RETR cutNNNN.bin: the first attempt sends NNNN bytes, then drops the data connection (426).
  RETR alwayscut.bin: every attempt sends 1000 bytes of what was asked, then drops.
  RETR stall.bin: SIZE refused; sends 10 bytes, then nothing until the client goes.
  STOR cutupNNNN.bin (or its hidden temporary name): the first attempt keeps only the first NNNN
  bytes and answers 426.
Every command is appended to log/commands.log and, after USER, to log/commands.<user>.log
(one line each, PASS hidden).
"""
import argparse
import os
import re
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

ap = argparse.ArgumentParser()
ap.add_argument("--dir", required=True)
ap.add_argument("--port", type=int, required=True)
ap.add_argument("--password", required=True)
args = ap.parse_args()
root = os.path.join(args.dir, "root")
log = open(os.path.join(args.dir, "log", "commands.log"), "a", buffering=1)
attempts = {}
stalled = []  # data connections kept open on purpose


class Handler(FTPHandler):
    def pre_process_command(self, line, cmd, arg):
        text = ("PASS ****" if cmd == "PASS" else line) + "\n"
        log.write(text)
        if self.username:  # and once more in the log of the user, so counts stay per case
            with open(os.path.join(args.dir, "log", "commands.%s.log" % self.username), "a") as f:
                f.write(text)
        return super().pre_process_command(line, cmd, arg)

    def ftp_FEAT(self, line):
        if self.username == "nofeat":
            self.respond("500 FEAT not understood.")
            return
        if self.username in ("dos", "list550", "hostile"):
            # No MLST: these users are listed with LIST.
            self.push("211-Features supported:\r\n SIZE\r\n REST STREAM\r\n211 End FEAT.\r\n")
            return
        return super().ftp_FEAT(line)

    def ftp_SIZE(self, path):
        if os.path.basename(path) == "stall.bin":
            self.respond("502 SIZE not implemented.")  # the client cannot know the size
            return
        return super().ftp_SIZE(path)

    def ftp_PWD(self, line):
        if self.username == "oddpwd":
            self.respond("257 is the current directory")
            return
        return super().ftp_PWD(line)

    def ftp_LIST(self, path):
        if self.username == "list550":
            self.respond("550 No such directory.")
            return
        if self.username == "hostile":
            lines = [
                "-rw-r--r-- 1 0 0 5 Jan  1 10:00 ../escape.txt",
                "-rw-r--r-- 1 0 0 5 Jan  1 10:00 /etc/passwd",
                "drwxr-xr-x 2 0 0 0 Jan  1 10:00 ..",
                "drwxr-xr-x 2 0 0 0 Jan  1 10:00 sub/../../x",
                "-rw-r--r-- 1 0 0 5 Jan  1 10:00 ok.txt",
            ]
            self.push_dtp_data(("\r\n".join(lines) + "\r\n").encode(), isproducer=False, cmd="LIST")
            return path
        if self.username == "dos":
            lines = [
                "01-15-20  10:30AM       <DIR>          Reports",
                "01-15-20  10:31AM                 1234 notes.txt",
                "01-15-20  10:32AM       <DIR>          ..",
            ]
            self.push_dtp_data(("\r\n".join(lines) + "\r\n").encode(), isproducer=False, cmd="LIST")
            return path
        return super().ftp_LIST(path)

    def ftp_MLSD(self, path):
        if self.username == "oddmlsd":
            lines = [
                "type=cdir;modify=20200115103000; .",
                "type=pdir;modify=20200115103000; ..",
                "type=dir;modify=20200115103000; docs",
                "type=file;size=12abc;modify=20200115103000.250; frac.txt",
                "type=file;size=3; semi;colon.txt",
                "type=file;size=1;UNIX.mode=0600;unique=U1",
                "type=file;size=1; ../../escape.txt",
                "",
                "  type=file;size=7;Modify=20240229235959;UNIQUE=abc; spaced name.txt  ",
            ]
            self.push_dtp_data(("\r\n".join(lines) + "\r\n").encode(), isproducer=False, cmd="MLSD")
            return path
        return super().ftp_MLSD(path)

    def ftp_RETR(self, file):
        name = os.path.basename(file)
        if name.startswith("cut") or name == "alwayscut.bin" or name == "stall.bin":
            n = attempts.get(name, 0)
            attempts[name] = n + 1
            with open(file, "rb") as f:
                f.seek(self._restart_position)
                data = f.read()
            self._restart_position = 0
            if name == "stall.bin":
                self._stall(data[:10])
                return file
            if name == "alwayscut.bin":
                cut = 1000
            else:
                cut = int(name[3:-4]) if n == 0 else len(data)
            if cut >= len(data):
                self.push_dtp_data(data, isproducer=False, cmd="RETR")
                return file
            self._cut_transfer(data[:cut])
            return file
        return super().ftp_RETR(file)

    def _send_part(self, part):
        # 150, then part on the data connection; the data channel, or None without one.
        dtp = self.data_channel
        if dtp is None:
            self.respond("425 No data connection.")
            return None
        self.respond("150 Opening data connection.")
        dtp.socket.setblocking(True)
        try:
            dtp.socket.sendall(part)
        except OSError:
            pass
        return dtp

    def _stall(self, part):
        # Neither more data nor a reply afterwards: the data connection stays open.
        dtp = self._send_part(part)
        if dtp is not None:
            stalled.append(dtp)

    def _cut_transfer(self, part):
        # Then the data connection closes and the reply is 426.
        dtp = self._send_part(part)
        if dtp is not None:
            dtp.close()
            self.respond("426 Connection closed; transfer aborted.")

    def ftp_STOR(self, file, mode="w"):
        name = os.path.basename(file)
        # Also under an uploader's hidden temporary name, ".cutupNNNN.bin.<8 hex>.part".
        base = re.sub(r"^\.(cutup\d+\.bin)\.[0-9a-f]{8}\.part$", r"\1", name)
        if base.startswith("cutup") and attempts.get(name, 0) == 0:
            attempts[name] = 1
            keep = int(base[5:-4])
            dtp = self.data_channel
            if dtp is None:
                self.respond("425 No data connection.")
                return
            self.respond("150 Ok to send data.")
            dtp.socket.setblocking(True)
            got = b""
            while True:
                chunk = dtp.socket.recv(65536)
                if not chunk:
                    break
                got += chunk
            with open(file, "wb") as f:
                f.write(got[:keep])
            dtp.close()
            self.respond("426 Connection closed; transfer aborted.")
            return file
        return super().ftp_STOR(file, mode)


auth = DummyAuthorizer()
for user in ("plain", "dos", "nofeat", "list550", "oddpwd", "hostile", "oddmlsd"):
    auth.add_user(user, args.password, root, perm="elradfmwMT")
Handler.authorizer = auth
Handler.passive_ports = None
Handler.permit_foreign_addresses = False
server = FTPServer(("127.0.0.1", args.port), Handler)
server.max_cons = 64
sys.stdout.write("ready\n")
sys.stdout.flush()
server.serve_forever(timeout=1)
