"""The next opening of the sending window, read with python3's zoneinfo.

`zones`: prints every zone of the tz database, one a line.
Otherwise reads lines "zone<TAB>now<TAB>hour<TAB>minute<TAB>weekdays" (now in whole seconds since
the epoch, weekdays comma-separated, 0 = Monday) and prints for each the opening as
"YYYY-MM-DD HH:MM:SS<TAB>seconds since the epoch".

The rule: today at the start clock time when that is later than now and today is allowed,
otherwise the first allowed day after today at the start clock time.
"""
import sys
import zoneinfo
from datetime import datetime, timedelta


def next_window_start(now, hour, minute, allowed):
    candidate = now.replace(hour=hour, minute=minute, second=0, microsecond=0)
    if candidate > now and candidate.weekday() in allowed:
        return candidate
    candidate = candidate + timedelta(days=1)
    while candidate.weekday() not in allowed:
        candidate = candidate + timedelta(days=1)
    return candidate


def main():
    if sys.argv[1:] == ["zones"]:
        for name in sorted(zoneinfo.available_timezones()):
            print(name)
        return
    zones = {}
    out = []
    for line in sys.stdin:
        name, now, hour, minute, weekdays = line.rstrip("\n").split("\t")
        zone = zones.setdefault(name, zoneinfo.ZoneInfo(name))
        allowed = {int(d) for d in weekdays.split(",")}
        opening = next_window_start(datetime.fromtimestamp(int(now), zone), int(hour), int(minute), allowed)
        out.append(f"{opening:%Y-%m-%d %H:%M:%S}\t{int(opening.timestamp())}")
    sys.stdout.write("\n".join(out) + ("\n" if out else ""))


main()
