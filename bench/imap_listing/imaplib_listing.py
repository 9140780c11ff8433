"""The listing with Python's imaplib: log in over TLS, SELECT, the same
UID FETCH, its responses as imaplib returns them.
Usage: imaplib_listing.py HOST PORT USER PASSWORD FOLDER"""

import imaplib
import re
import ssl
import sys

LIST_ITEMS = ("(UID FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (DATE FROM TO CC "
              "SUBJECT MESSAGE-ID IN-REPLY-TO REFERENCES)])")


def main():
    host, port, user, password, folder = sys.argv[1:6]
    imap = imaplib.IMAP4_SSL(host, int(port), ssl_context=ssl.create_default_context())
    imap.login(user, password)
    imap.select(folder)
    status, data = imap.uid("FETCH", "1:*", LIST_ITEMS)
    if status != "OK":
        sys.exit("fetch failed")
    # A response with several literals comes as several tuples; only the
    # first one of each message starts with its number.
    records = sum(1 for item in data if isinstance(item, tuple) and re.match(rb"\d+ \(", item[0]))
    literal_bytes = sum(len(item[1]) for item in data if isinstance(item, tuple))
    print(f"{records} records, {literal_bytes} literal bytes")
    imap.logout()


if __name__ == "__main__":
    main()
