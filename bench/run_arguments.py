"""The arguments INPUT T1 T2 OUTPUT of the peer scripts that do a whole run."""
import sys


def run_arguments(doc, name):
    """INPUT, T1, T2 and OUTPUT from the command line of the script name; --help prints doc, and
    an option or a threshold that is no number is refused."""
    args = sys.argv[1:]
    if "--help" in args or "-h" in args:
        print(doc.strip())
        sys.exit(0)
    usage = f"usage: {name} INPUT.pgm T1 T2 OUTPUT.pgm (--help for more)"
    if len(args) != 4 or args[0].startswith("-") or args[3].startswith("-"):
        sys.exit(usage)
    try:
        return args[0], float(args[1]), float(args[2]), args[3]
    except ValueError:
        sys.exit("T1 and T2 must be numbers; " + usage)
