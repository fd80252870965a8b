#!/usr/bin/env python3
"""Sends commands to a running Audacity through its script pipes.

  audacity_pipe.py COMMAND...   sends each command line in turn and prints its
                                answer; exits 1 when a command does not end in
                                "BatchCommand finished: OK" or Audacity does
                                not answer within the time limit
                                (AUDACITY_PIPE_SECONDS, else 120)
"""
import os
import signal
import sys

ANSWER_SECONDS = int(os.environ.get("AUDACITY_PIPE_SECONDS", "120"))


def main():
    uid = os.getuid()
    signal.signal(signal.SIGALRM, lambda *_: sys.exit("audacity_pipe: no answer in time"))
    signal.alarm(ANSWER_SECONDS)
    to_audacity = open("/tmp/audacity_script_pipe.to.%d" % uid, "w")
    from_audacity = open("/tmp/audacity_script_pipe.from.%d" % uid, "r")
    for command in sys.argv[1:]:
        signal.alarm(ANSWER_SECONDS)
        print(">> " + command, flush=True)
        to_audacity.write(command + "\n")
        to_audacity.flush()
        while True:
            line = from_audacity.readline()
            if not line:
                sys.exit("audacity_pipe: Audacity closed the pipe")
            line = line.rstrip("\n")
            if line:
                print("   " + line, flush=True)
            if line.startswith("BatchCommand finished:"):
                from_audacity.readline()  # the blank line that closes each answer
                if line != "BatchCommand finished: OK":
                    sys.exit(1)
                break


if __name__ == "__main__":
    main()
