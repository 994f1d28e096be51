#!/usr/bin/python3
"""A second CalDAV client (python3-caldav) writing to the collection a test syncs.

caldav_peer.py URL USER PASSWORD_FILE make NAME         -> prints the new calendar's URL
caldav_peer.py URL USER PASSWORD_FILE save CAL ICS_FILE -> writes the event (no If-Match)
caldav_peer.py URL USER PASSWORD_FILE delete CAL UID
"""
import sys

import caldav


def main():
    url, user, password_file, action = sys.argv[1:5]
    password = None
    if password_file != "-":
        with open(password_file, encoding="utf-8") as f:
            password = f.read().strip()
    client = caldav.DAVClient(url, username=user or None, password=password)
    if action == "make":
        calendar = client.principal().make_calendar(name=sys.argv[5], cal_id=sys.argv[5])
        print(calendar.url)
    elif action == "save":
        with open(sys.argv[6], encoding="utf-8") as f:
            client.calendar(url=sys.argv[5]).save_event(f.read())
    elif action == "delete":
        client.calendar(url=sys.argv[5]).event_by_uid(sys.argv[6]).delete()
    else:
        sys.exit("unknown action " + action)


main()
