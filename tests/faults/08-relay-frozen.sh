#!/usr/bin/env bash
#: Logs in on three relays, then stops the relay's sshd processes that serve the app's tunnel with
#: SIGSTOP (a paused or overloaded server: the TCP connection stays open, nothing answers), 10 times
#: (3 in the short form); after each try the stopped processes are killed and continued. The
#: stand-in browser asks for the start page once a second meanwhile. Checks that each time the app
#: ends the tunnel on its own "no answer through the tunnel" verdict and a start page comes through
#: 127.0.0.1:3333 within 30 s (figure: from the freeze; goal median <= 5 s, max <= 8 s), that a
#: request sent at the freeze is answered through the next tunnel or fails, never hangs (25 s at
#: most), and that the browser is never restarted. Also the time until "sshDisconnected is
#: inovoked." (the state leaves 接続中 then; goal <= 4 s). Goals missed are named in the line.
. "$(dirname "$0")/lib.sh"

frozen=
freeze() { frozen=$(qm_relay_session "$1") || true; [ -n "$frozen" ] && kill -STOP $frozen; }
thaw() { [ -z "$frozen" ] || { kill -KILL $frozen 2>/dev/null; kill -CONT $frozen 2>/dev/null; frozen=; } || true; }
trap 'thaw; qm_cleanup' EXIT

qm_silent_relay_row "relay frozen" "$(qm_tries 10 3)" freeze thaw
