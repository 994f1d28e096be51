# The occurrences of every series in a calendar as other calendar programs give them, expanded
# here independently of zandrel: python3-icalendar reads the file, dateutil's tzical reads its
# VTIMEZONEs and dateutil's rrule repeats each series on the wall clock of its DTSTART's zone.
#   calendar_expand.py FILE                -> the occurrences of FILE, one a line, sorted
#   calendar_expand.py --tool OCCURRENCES  -> zandrel's `occurrences --json` answer, the same form
# A timed occurrence is "START..END" in UTC, an all-day one "FIRST..LAST" (its days). Floating
# times are read in the local zone (TZ). An EXDATE or UNTIL of another value type than DTSTART
# matches by date; RANGE=THISANDFUTURE moves the later occurrences with the changed one.
import datetime
import io
import json
import os
import sys
import zoneinfo

import icalendar
from dateutil import rrule, tz

UTC = datetime.timezone.utc


def local_zone():
    name = os.environ.get('TZ', '').lstrip(':')
    return zoneinfo.ZoneInfo(name) if name else UTC


class Zones:
    def __init__(self, text):
        self.file = None
        if b'BEGIN:VTIMEZONE' in text.upper():
            # tzical takes no X- properties (libical's X-LIC-LOCATION); they say nothing of the rules.
            lines = [line for line in text.decode('utf-8').splitlines() if not line.upper().startswith('X-')]
            self.file = tz.tzical(io.StringIO('\n'.join(lines) + '\n'))

    def get(self, tzid):
        if self.file is not None and tzid in self.file.keys():
            return self.file.get(tzid)
        return zoneinfo.ZoneInfo(tzid)


def values(prop, zones):
    """The dates or aware date-times of one property line (a list for EXDATE and RDATE)."""
    props = prop if isinstance(prop, list) else [prop]
    found = []
    for p in props:
        raw = p.to_ical().decode() if hasattr(p, 'to_ical') else str(p)
        tzid = p.params.get('TZID') if hasattr(p, 'params') else None
        for text in raw.split(','):
            found.append(moment(text, tzid, zones))
    return found


def moment(text, tzid, zones):
    if 'T' not in text:
        return datetime.date(int(text[0:4]), int(text[4:6]), int(text[6:8]))
    wall = datetime.datetime.strptime(text.rstrip('Z')[:15], '%Y%m%dT%H%M%S')
    if text.endswith('Z'):
        return wall.replace(tzinfo=UTC)
    return wall.replace(tzinfo=zones.get(tzid) if tzid else local_zone())


def is_date(value):
    return not isinstance(value, datetime.datetime)


def wall_in(value, zone):
    """A date-time as a naive wall clock of zone; a date as its midnight."""
    if is_date(value):
        return datetime.datetime(value.year, value.month, value.day)
    return value.astimezone(zone).replace(tzinfo=None)


def day_of(value, zone):
    return value if is_date(value) else value.astimezone(zone).date()


def span_text(start, end):
    if is_date(start):
        return '%s..%s' % (start.isoformat(), (end - datetime.timedelta(days=1)).isoformat())
    form = '%Y-%m-%dT%H:%MZ'
    return '%s..%s' % (start.astimezone(UTC).strftime(form), end.astimezone(UTC).strftime(form))


def end_of(event, start, zones):
    if event.get('DTEND') is not None:
        return values(event['DTEND'], zones)[0]
    if event.get('DURATION') is not None:
        return start + event['DURATION'].dt
    return start + datetime.timedelta(days=1) if is_date(start) else start


def expand_series(master, changes, zones):
    start = values(master['DTSTART'], zones)[0]
    end = end_of(master, start, zones)
    allday = is_date(start)
    zone = None if allday else start.tzinfo
    length = end - start
    walls = []
    if master.get('RRULE') is not None:
        parts = [p for p in master['RRULE'].to_ical().decode().split(';')]
        until = None
        kept = []
        for part in parts:
            if part.upper().startswith('UNTIL='):
                value = moment(part[6:], None, zones)
                if is_date(value):  # a date: the whole of that day
                    until = datetime.datetime(value.year, value.month, value.day, 23, 59, 59)
                elif allday:  # a date-time against a date: its date as written
                    written = value.astimezone(UTC) if part.endswith('Z') else value
                    until = datetime.datetime(written.year, written.month, written.day, 23, 59, 59)
                else:
                    until = wall_in(value, zone)
            else:
                kept.append(part)
        rule = rrule.rrulestr(';'.join(kept), dtstart=wall_in(start, zone))
        if until is not None:
            rule = rule.replace(until=until)
        walls = list(rule)
    else:
        walls = [wall_in(start, zone)]
    for rdate in values(master.get('RDATE', []), zones) if master.get('RDATE') is not None else []:
        walls.append(wall_in(rdate, zone) if not is_date(rdate) else
                     datetime.datetime.combine(rdate, wall_in(start, zone).time()))

    def as_start(wall):
        return wall.date() if allday else wall.replace(tzinfo=zone)

    starts = sorted({as_start(w) for w in walls})

    def matches(occurrence, value):
        if is_date(value) or allday:
            if allday and not is_date(value):  # a date-time against a date: its date as written
                return occurrence == (value.astimezone(UTC).date() if value.tzinfo is UTC else value.date())
            return day_of(occurrence, zone) == value
        return occurrence == value

    exdates = values(master['EXDATE'], zones) if master.get('EXDATE') is not None else []
    starts = [s for s in starts if not any(matches(s, x) for x in exdates)]
    spans = [(s, s + length) for s in starts]
    for change in changes:
        rid = values(change['RECURRENCE-ID'], zones)[0]
        own_start = values(change['DTSTART'], zones)[0]
        own_end = end_of(change, own_start, zones)
        future = str(change['RECURRENCE-ID'].params.get('RANGE', '')).upper() == 'THISANDFUTURE'
        moved = []
        for s, e in spans:
            if matches(s, rid) or (future and s > rid):
                if future:
                    moved.append((s + (own_start - rid), s + (own_start - rid) + (own_end - own_start)))
            else:
                moved.append(None)
                moved[-1] = (s, e)
        spans = [m for m in moved if m is not None]
        if not future:
            spans.append((own_start, own_end))
    return [span_text(s, e) for s, e in spans]


def expand_file(path):
    with open(path, 'rb') as f:
        text = f.read()
    zones = Zones(text)
    calendar = icalendar.Calendar.from_ical(text)
    series, changes, order = {}, {}, []
    for event in calendar.walk('VEVENT'):
        uid = str(event.get('UID'))
        if event.get('RECURRENCE-ID') is not None:
            changes.setdefault(uid, []).append(event)
        else:
            series[uid] = event
            order.append(uid)
    found = []
    for uid in order:
        found += expand_series(series[uid], changes.get(uid, []), zones)
    return sorted(found)


def tool_answer(path):
    zone = local_zone()
    found = []
    with open(path) as f:
        for row in json.load(f):
            start, end = row['startTime'], row['endTime']
            if start.endswith('00:00:00') and end.endswith('23:59:00'):
                found.append('%s..%s' % (start[:10], end[:10]))
                continue
            form = '%Y-%m-%d %H:%M:%S'
            s = datetime.datetime.strptime(start, form).replace(tzinfo=zone)
            e = datetime.datetime.strptime(end, form).replace(tzinfo=zone)
            found.append(span_text(s, e))
    return sorted(found)


if __name__ == '__main__':
    lines = tool_answer(sys.argv[2]) if sys.argv[1] == '--tool' else expand_file(sys.argv[1])
    print('\n'.join(lines))
