"""The user the entries of the scripts run as (--user), and the output each run writes into
(--existing-output): a module of compare_peers.py, compare_threads.py and compare_bands.py."""
import os
import pwd
import shutil
import subprocess


class RunAs:
    """A user the entries run as. The script's own user runs them as they are; another (only
    from root) through setpriv, with the user's IDs and groups, and HOME, USER and LOGNAME of the
    user's entry in the user database, as a login would give them."""

    def __init__(self, name=None):
        try:
            entry = pwd.getpwuid(os.geteuid()) if name is None else pwd.getpwnam(name)
        except KeyError:
            raise SystemExit(f"no user {name}; one can be made with "
                             f"`useradd -M -N -s /usr/sbin/nologin {name}`") from None
        self.name, self.uid, self.gid, self.home = (entry.pw_name, entry.pw_uid, entry.pw_gid,
                                                    entry.pw_dir)
        self.switches = self.uid != os.geteuid()
        if self.switches and os.geteuid() != 0:
            raise SystemExit(f"only root can run the entries as {self.name}")

    def prefix(self):
        """The start of a command that runs the rest as this user."""
        if not self.switches:
            return []
        return ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--init-groups",
                "env", f"HOME={self.home}", f"USER={self.name}", f"LOGNAME={self.name}"]

    def label(self):
        return f"{self.name} (uid {self.uid})"

    def own(self, path):
        """Gives path to this user, when the entries run as another than the script's."""
        if self.switches:
            os.chown(path, self.uid, self.gid)

    def check_reaches(self, programs, directory):
        """Stops the script unless this user can run each of programs and write in directory:
        every directory above a program must let others through."""
        if not self.switches:
            return
        for program in programs:
            if subprocess.run(self.prefix() + ["test", "-x", program]).returncode != 0:
                raise SystemExit(f"{self.name} cannot run {program}: every directory above it "
                                 "must let others through (chmod o+x), or build where they do")
        if subprocess.run(self.prefix() + ["test", "-w", directory]).returncode != 0:
            raise SystemExit(f"{self.name} cannot write in {directory}")


def make_output(path, source, user, existing):
    """Before a run: removes the output left at path; when existing, puts in its place a copy of
    source (the input's size worth of bytes, as a previous result would be), with mode 0644 and
    owned by user, so that the run writes into an existing output as one who runs it again."""
    if os.path.exists(path):
        os.remove(path)
    if existing:
        shutil.copyfile(source, path)
        os.chmod(path, 0o644)
        user.own(path)


def output_words(existing, otherwise="into a new output (the old one removed before each run)"):
    """What the tables say of the output."""
    if existing:
        return ("into an existing output (a copy of the input, owned by the user who runs, made "
                "before each run)")
    return otherwise


def add_options(parser, several=False):
    """--user (given more than once when several) and --existing-output."""
    if several:
        parser.add_argument("--user", action="append",
                            help="run every entry as this user (from root, through setpriv; "
                                 "root is root itself); given more than once, every entry runs "
                                 "as each, by turns, and the tables set each user's times "
                                 "beside the first's")
    else:
        parser.add_argument("--user", help="run every entry as this user (from root, through "
                                           "setpriv); the scratch directory is given to the user")
    parser.add_argument("--existing-output", action="store_true",
                        help="write into an existing output: a copy of the input, owned by the "
                             "user who runs, made before each run")
