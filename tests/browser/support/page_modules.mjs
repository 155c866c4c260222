// The page's ES modules for tests that run them in node. The page tree has
// no package.json (it is served as it is), so node would read its .js files
// as CommonJS; a copy beside a {"type":"module"} one is imported instead.
import { cpSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const webRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'src', 'veyra', 'web');

const copy = mkdtempSync(path.join(tmpdir(), 'veyra-page-modules-'));
cpSync(path.join(webRoot, 'static', 'js'), copy, { recursive: true });
writeFileSync(path.join(copy, 'package.json'), '{"type":"module"}\n');
process.on('exit', () => rmSync(copy, { recursive: true, force: true }));

export const pageModule = (name) => import(pathToFileURL(path.join(copy, name + '.js')).href);
