#!/usr/bin/env bash
#: Logs in on three relays, then drops every packet, both ways, of the tunnel tool's TCP connection to
#: its relay (a traffic-control filter on the namespace's loopback matching the tool's port: a NAT or
#: Wi-Fi access point that forgot the flow), 10 times (3 in the short form); the filter is removed
#: after each try. The stand-in browser asks for the start page once a second meanwhile. Checks, as
#: for the frozen relay, that each time the app ends the tunnel on its own "no answer through the
#: tunnel" verdict and a start page comes through 127.0.0.1:3333 within 30 s (figure: from the cut;
#: goal median <= 5 s, max <= 8 s), that a request sent at the cut is answered through the next
#: tunnel or fails, never hangs (25 s at most), and that the browser is never restarted. Also the
#: time until "sshDisconnected is inovoked." (the state leaves 接続中 then; goal <= 4 s).
. "$(dirname "$0")/lib.sh"

cut() { local flow; flow=$(qm_tunnel_flow "$1"); [ -n "$flow" ] && qm_cut_flow "${flow%% *}"; }

qm_silent_relay_row "relay black-holed" "$(qm_tries 10 3)" cut qm_cut_lift
