# Reads a calendar and zandrel's export of it with python3-icalendar, and says what differs:
# every event of the first in the second, at the same moments in UTC, its series expanding to the
# same occurrences, the properties the notice has no field for kept.
#   read_back.py ORIGINAL EXPORTED  ->  {"events": n, "todos": n, "missing": [...], "mismatch": [...]}
# Floating times are read in the local zone (TZ), as zandrel reads them.
import datetime
import json
import sys
import zoneinfo

import icalendar
from dateutil import rrule

UTC = datetime.timezone.utc
KEPT = ('CLASS', 'TRANSP', 'URL', 'GEO', 'PRIORITY')


def components(path, kind='VEVENT'):
    with open(path, 'rb') as f:
        text = f.read()
    if not text.lstrip().upper().startswith(b'BEGIN:VCALENDAR'):
        text = b'BEGIN:VCALENDAR\r\nVERSION:2.0\r\n' + text + b'\r\nEND:VCALENDAR\r\n'
    found = []
    for calendar in icalendar.Calendar.from_ical(text, multiple=True):
        for event in calendar.walk(kind):
            for name in ('DTSTART', 'DTEND'):
                if isinstance(event.get(name), list):  # two DTSTART lines: the first counts
                    event[name] = event[name][0]
                if event.get(name) is not None:
                    event[name].dt = zoned(event[name])
            found.append(event)
    return found


def zoned(prop):
    """A TZID python3-icalendar does not know (/freeassociation.sourceforge.net/Europe/Berlin)
    as the tzdata zone its name ends with."""
    value = prop.dt
    tzid = prop.params.get('TZID')
    if not isinstance(value, datetime.datetime) or value.tzinfo is not None or not tzid:
        return value
    parts = str(tzid).split('/')
    for i in range(len(parts)):
        try:
            return value.replace(tzinfo=zoneinfo.ZoneInfo('/'.join(parts[i:])))
        except (zoneinfo.ZoneInfoNotFoundError, ValueError):
            continue
    return value


def moment(value):
    """A DATE as itself, a DATE-TIME as UTC (floating in the local zone)."""
    if not isinstance(value, datetime.datetime):
        return value.isoformat()
    if value.tzinfo is None:
        value = value.astimezone()
    return value.astimezone(UTC).strftime('%Y-%m-%dT%H:%M:%SZ')


def localize(naive, zone):
    if zone is None:
        return naive.astimezone()
    if hasattr(zone, 'localize'):
        return zone.localize(naive)
    return naive.replace(tzinfo=zone)


def listed(event, name):
    value = event.get(name)
    if value is None:
        return []
    return value if isinstance(value, list) else [value]


def occurrences(event, limit=60):
    """The first starts of a series, each in UTC, less its EXDATEs; None for a single event."""
    rules = listed(event, 'RRULE')
    if not rules:
        return None
    start = event['DTSTART'].dt
    timed = isinstance(start, datetime.datetime)
    zone = start.tzinfo if timed else None
    naive = start.replace(tzinfo=None) if timed else datetime.datetime.combine(start, datetime.time())
    found = set()
    for rule in rules:
        text = rule.to_ical().decode()
        # UNTIL in UTC against a wall-clock start: compared as a wall clock of the zone.
        parts = []
        for part in text.split(';'):
            if part.startswith('UNTIL=') and part.endswith('Z') and timed:
                until = datetime.datetime.strptime(part[6:], '%Y%m%dT%H%M%SZ').replace(tzinfo=UTC)
                local = until.astimezone(zone) if zone is not None else until.astimezone()
                part = 'UNTIL=' + local.replace(tzinfo=None).strftime('%Y%m%dT%H%M%S')
            elif part.startswith('UNTIL=') and not timed:
                part = 'UNTIL=' + part[6:14]
            parts.append(part)
        for n, at in enumerate(rrule.rrulestr(';'.join(parts), dtstart=naive)):
            if n >= limit:
                break
            found.add(moment(localize(at, zone)) if timed else at.date().isoformat())
    for ex in listed(event, 'EXDATE'):
        for d in ex.dts:
            value = d.dt
            if timed and not isinstance(value, datetime.datetime):
                continue
            found.discard(moment(value) if timed else (value.date() if isinstance(value, datetime.datetime)
                                                        else value).isoformat())
    return sorted(found)


def key(event):
    uid = str(event.get('UID', ''))
    rid = event.get('RECURRENCE-ID')
    if not uid:
        uid = 'no uid: %s %s' % (event.get('SUMMARY', ''), moment(event['DTSTART'].dt))
    return (uid, moment(rid.dt) if rid is not None else '')


def end(event):
    if event.get('DTEND') is not None:
        return moment(event['DTEND'].dt)
    if event.get('DURATION') is not None:
        return moment(event['DTSTART'].dt + event['DURATION'].dt)
    return None


def main():
    try:
        original = [e for e in components(sys.argv[1]) if e.get('DTSTART') is not None]
        todos = [str(t.get('UID', '')) for t in components(sys.argv[1], 'VTODO')]
    except Exception as error:  # python3-icalendar itself cannot read it: nothing to compare with
        print(json.dumps({'unreadable': '%s: %s' % (type(error).__name__, error)}))
        return
    exported = components(sys.argv[2])
    exported_todos = {str(t.get('UID', '')): t for t in components(sys.argv[2], 'VTODO')}
    by_key = {}
    for e in exported:
        by_key[key(e)] = e
    missing, mismatch = [], []
    for e in original:
        k = key(e)
        if k[0].startswith('no uid: '):
            candidates = [x for x in exported if str(x.get('SUMMARY', '')) == str(e.get('SUMMARY', ''))
                          and moment(x['DTSTART'].dt) == moment(e['DTSTART'].dt)]
            mine = candidates[0] if candidates else None
        else:
            mine = by_key.get(k)
        if mine is None:
            missing.append(' '.join(k))
            continue
        said = lambda what, a, b: mismatch.append('%s %s: %r != %r' % (' '.join(k), what, a, b))
        if moment(e['DTSTART'].dt) != moment(mine['DTSTART'].dt):
            said('DTSTART', moment(e['DTSTART'].dt), moment(mine['DTSTART'].dt))
        theirs_end, our_end = end(e), end(mine)
        if theirs_end is not None and theirs_end != our_end and not (
                theirs_end == moment(e['DTSTART'].dt) and our_end is None):
            said('end', theirs_end, our_end)
        if str(e.get('SUMMARY', '')) != str(mine.get('SUMMARY', '')) and e.get('SUMMARY') is not None:
            said('SUMMARY', str(e.get('SUMMARY')), str(mine.get('SUMMARY', '')))
        if occurrences(e) != occurrences(mine):
            said('occurrences', occurrences(e), occurrences(mine))
        for name in KEPT + ('STATUS',):
            a, b = e.get(name), mine.get(name)
            if (a is None) != (b is None) or (a is not None and a.to_ical() != b.to_ical()):
                said(name, a and a.to_ical(), b and b.to_ical())
        categories = lambda x: sorted(c for v in listed(x, 'CATEGORIES') for c in (v.cats if hasattr(v, 'cats')
                                                                                  else [str(v)]))
        if categories(e) != categories(mine):
            said('CATEGORIES', categories(e), categories(mine))
        alarms = lambda x: [a.to_ical() for a in x.walk('VALARM')]
        if alarms(e) != alarms(mine):
            said('VALARM', alarms(e), alarms(mine))
    missing += ['VTODO ' + uid for uid in todos if uid not in exported_todos]
    # The export's events as khal prints them in UTC: UID and start.
    def shown(value):
        if not isinstance(value, datetime.datetime):
            return value.isoformat()
        return (value if value.tzinfo else value.astimezone()).astimezone(UTC).strftime('%Y-%m-%d %H:%M')
    starts = sorted('%s|%s' % (x.get('UID', ''), shown(x['DTSTART'].dt)) for x in exported if x.get('DTSTART'))
    print(json.dumps({'events': len(original), 'todos': len(todos), 'missing': missing, 'mismatch': mismatch,
                      'starts': starts}))


main()
