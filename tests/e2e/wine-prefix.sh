#!/bin/sh
# Makes the Wine prefix in WINEPREFIX once (parallel first starts race), or
# stops its server so nothing holds the test run's output open.
set -eu
case "${1:-}" in
init)
	if [ ! -f "$WINEPREFIX/system.reg" ]; then
		mkdir -p "$WINEPREFIX"
		wine wineboot --init >/dev/null 2>&1
	fi
	wineserver -w
	;;
stop)
	wineserver -k 2>/dev/null || true
	;;
*)
	echo "usage: $0 init|stop" >&2
	exit 2
	;;
esac
