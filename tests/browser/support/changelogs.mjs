// Debian changelogs (/usr/share/doc/<package>/changelog.Debian.gz) read
// into entries: real changes written by real maintainers over many years,
// the raw text of the long-history workspace.
import { existsSync, readFileSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';

const HEAD = /^(\S+) \(([^)]+)\) ([^;]+);\s*urgency=(\w+)/;
const TRAILER = /^ -- (.+?) <[^>]*>\s+(.+)$/;
const BULLET = /^ {2}\* (.*)$/;
const TEAM = /^ {2}\[ (.+) \]\s*$/;

// [{ pkg, version, dist, urgency, author, dateMs, items: [{ by, lines }] }],
// newest first as in the file. `lines` are an item's lines without the
// bullet's indentation (sub-items keep theirs); `by` is the name of a
// "[ Name ]" group, else the entry's author. Addresses are not kept.
export function parseChangelog(text) {
    const entries = [];
    let entry = null;
    let group = '';
    for (const line of text.split('\n')) {
        const head = line.match(HEAD);
        if (head) {
            entry = { pkg: head[1], version: head[2], dist: head[3].trim(), urgency: head[4].toLowerCase(), author: '', dateMs: NaN, items: [] };
            group = '';
            continue;
        }
        if (!entry) continue;
        const trailer = line.match(TRAILER);
        if (trailer) {
            entry.author = trailer[1].trim();
            entry.dateMs = Date.parse(trailer[2]);
            for (const item of entry.items) item.by ||= entry.author;
            if (!Number.isNaN(entry.dateMs)) entries.push(entry);
            entry = null;
            continue;
        }
        const team = line.match(TEAM);
        if (team) {
            group = team[1].trim();
            continue;
        }
        const bullet = line.match(BULLET);
        if (bullet) entry.items.push({ by: group, lines: [bullet[1]] });
        else if (/^ {4}\S/.test(line) && entry.items.length) entry.items.at(-1).lines.push(line.slice(4));
        else if (/^ {5,}\S/.test(line) && entry.items.length) entry.items.at(-1).lines.push(line.slice(4));
    }
    return entries;
}

// The entries of the packages among `packages` that this machine has.
export function readChangelogs(packages, docDir = '/usr/share/doc') {
    const found = [];
    for (const pkg of packages) {
        const file = `${docDir}/${pkg}/changelog.Debian.gz`;
        if (!existsSync(file)) continue;
        for (const entry of parseChangelog(gunzipSync(readFileSync(file)).toString('utf8'))) found.push({ ...entry, docPackage: pkg });
    }
    return found;
}
