// The page's pure modules, imported into node. The page tree has no
// package.json (it is served, not installed), so node would read its .js
// files as CommonJS: a copy under a temporary directory that says "module"
// is imported instead, with the same relative paths between the files.
import { cpSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const staticDir = path.resolve(here, '..', '..', '..', 'src', 'veyra', 'web', 'static');

let copy = null;

export async function pageModule(relative) {
    if (!copy) {
        copy = mkdtempSync(path.join(tmpdir(), 'veyra-page-'));
        const made = copy;
        process.on('exit', () => rmSync(made, { recursive: true, force: true }));
        writeFileSync(path.join(copy, 'package.json'), '{"type":"module"}\n');
        cpSync(path.join(staticDir, 'js'), path.join(copy, 'js'), { recursive: true });
        cpSync(path.join(staticDir, 'vendor'), path.join(copy, 'vendor'), { recursive: true });
    }
    return import(pathToFileURL(path.join(copy, relative)).href);
}
