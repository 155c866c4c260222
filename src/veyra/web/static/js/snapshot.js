// The entry of a snapshot file (`veyra snapshot`, GET /api/snapshot): the
// dashboard on the data the file carries. That data is the page's source
// (data/snapshot.js): nothing leaves the file, and its Content Security
// Policy forbids it anyway. The live parts stay closed and hidden, and a
// banner says what is shown and that it does not update.

import { snapshotSource, unpack } from './data/snapshot.js';
import { snapshotShown, useSource } from './data/source.js';
import { snapshotBanner } from './ui/snapshot-banner.js';

useSource(snapshotSource(await unpack(document.getElementById('snapshot-data'))));
document.documentElement.dataset.snapshot = '';
document.querySelector('.header').after(snapshotBanner(snapshotShown()));

await import('./app.js');
