// The page benchmarks' command-line options: `--name value`, or the fallback
// when the option is absent or has no value.
export function option(name, fallback) {
    const at = process.argv.indexOf(name);
    return at > 0 && process.argv[at + 1] ? Number(process.argv[at + 1]) : fallback;
}

// The same, kept as text.
export function textOption(name, fallback) {
    const at = process.argv.indexOf(name);
    return at > 0 && process.argv[at + 1] ? process.argv[at + 1] : fallback;
}
