"""Puts a bench's figures into a documentation page, between two markers."""
import sys


def replace_between_markers(path, begin, end, text):
    """Replaces what stands between the markers `begin` and `end` of the page
    at `path` with `text`; exits when the page lacks them."""
    with open(path, encoding="utf-8") as f:
        page = f.read()
    if begin not in page or end not in page:
        sys.exit(f"{path}: no {begin} ... {end} markers to put the figures between")
    head, rest = page.split(begin, 1)
    _, tail = rest.split(end, 1)
    with open(path, "w", encoding="utf-8") as f:
        f.write(head + begin + "\n" + text + "\n" + end + tail)
