#!/usr/bin/env python3
"""Writes N realistic issues as JSON Lines for `vx import`.

    gen_issues.py N FILE [--prefix bench]

Titles and descriptions mix ASCII with non-ASCII text and characters that
need escapes (<, &, quotes), issues carry labels, "blocks" dependencies on
earlier issues and now and then a comment; times have fractions and some are
written with an offset. The output is the same for the same N (fixed seed).
"""
import json
import random
import sys

WORDS = ["fix", "crash", "when", "loading", "the", "dashboard", "über", "naïve", "<b>", "&",
         "résumé", "日本語", "timer", "socket", "\"q\"", "path", "stale", "cache", "render",
         "query", "index", "slow", "table", "phone"]
STATUS = ["open", "in_progress", "blocked", "closed"]
TYPES = ["bug", "feature", "task", "epic", "chore"]
LABELS = ["ui", "backend", "perf", "docs", "needs-triage"]


def main():
    n = int(sys.argv[1])
    path = sys.argv[2]
    prefix = sys.argv[4] if len(sys.argv) > 4 and sys.argv[3] == "--prefix" else "bench"
    rng = random.Random(42)

    def sentence(k):
        return " ".join(rng.choice(WORDS) for _ in range(k))

    def stamp(secs, frac, offset_hours):
        secs += offset_hours * 3600
        days, rem = divmod(secs, 86400)
        # days since 1970-01-01 to a civil date
        z = days + 719468
        era = z // 146097
        doe = z - era * 146097
        yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365
        y = yoe + era * 400
        doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
        mp = (5 * doy + 2) // 153
        d = doy - (153 * mp + 2) // 5 + 1
        m = mp + 3 if mp < 10 else mp - 9
        y += m <= 2
        text = "%04d-%02d-%02dT%02d:%02d:%02d" % (y, m, d, rem // 3600, rem // 60 % 60, rem % 60)
        if frac:
            text += ("." + "%09d" % frac).rstrip("0")
        return text + ("Z" if offset_hours == 0 else "+%02d:00" % offset_hours)

    with open(path, "w", encoding="utf-8") as out:
        for i in range(n):
            iid = "%s-%d" % (prefix, i + 1)
            created = 1_700_000_000 + i * 60
            off = rng.choice([0, 0, 1, 2])
            frac = rng.randrange(1_000_000_000)
            updated = created + rng.randrange(100000)
            status = rng.choice(STATUS)
            issue = {
                "id": iid,
                "title": sentence(3 + rng.randrange(8)),
                "description": sentence(20 + rng.randrange(60)) + "\n\n" + sentence(10 + rng.randrange(20)),
            }
            if rng.randrange(4) == 0:
                issue["design"] = sentence(15)
            if rng.randrange(3) == 0:
                issue["notes"] = sentence(10)
            issue["status"] = status
            issue["priority"] = rng.randrange(5)
            issue["issue_type"] = rng.choice(TYPES)
            if rng.randrange(2):
                issue["assignee"] = "dev%d" % rng.randrange(20)
            if rng.randrange(3) == 0:
                issue["estimated_minutes"] = 15 * rng.randrange(40)
            issue["created_at"] = stamp(created, frac, off)
            issue["updated_at"] = stamp(updated, frac, off)
            if status == "closed":
                issue["closed_at"] = stamp(updated, frac, off)
            labels = sorted({rng.choice(LABELS) for _ in range(rng.randrange(4))})
            if labels:
                issue["labels"] = labels
            deps = sorted({rng.randrange(i) + 1 for _ in range(rng.randrange(3))}) if i else []
            if deps:
                issue["dependencies"] = [
                    {"issue_id": iid, "depends_on_id": "%s-%d" % (prefix, d), "type": "blocks",
                     "created_at": stamp(created, frac, off), "created_by": "dev%d" % rng.randrange(20)}
                    for d in deps]
            if rng.randrange(5) == 0:
                issue["comments"] = [{"id": 0, "issue_id": iid, "author": "dev1",
                                      "text": sentence(12), "created_at": stamp(updated, frac, off)}]
            out.write(json.dumps(issue, ensure_ascii=False, separators=(",", ":")) + "\n")


if __name__ == "__main__":
    main()
