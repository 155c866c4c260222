// The saved views as a file: exported as JSON, imported from one the user
// picks (checked whole first; a bad file changes nothing and says why).
// `report(text, isError)` says how it went.

import { elIn } from '../../ui/dom.js';
import { MAX_FILE_BYTES } from './savedviews.js';

export function createViewsFile({ doc, wrap, views, fileName, report }) {
    function exportFile() {
        const blob = new Blob([views.exportText()], { type: 'application/json' });
        const url = URL.createObjectURL(blob);
        const a = elIn(doc, 'a');
        a.href = url;
        a.download = fileName;
        doc.body.append(a);
        a.click();
        a.remove();
        setTimeout(() => URL.revokeObjectURL(url), 0);
        report('Exported ' + views.list().length + ' views to ' + fileName + '.', false);
    }

    function importText(text) {
        const result = views.importText(text);
        if (result.error) {
            report('Nothing was imported: ' + result.error, true);
            return result;
        }
        const parts = ['Imported ' + result.added + (result.added === 1 ? ' view' : ' views')];
        if (result.skipped > 0) parts.push(result.skipped + ' already kept');
        for (const [from, to] of result.renamed) parts.push('"' + from + '" came in as "' + to + '"');
        report(parts.join('; ') + '.', false);
        return result;
    }

    const picker = elIn(doc, 'input');
    picker.type = 'file';
    picker.accept = '.json,application/json';
    picker.hidden = true;
    wrap.append(picker);
    picker.addEventListener('change', async () => {
        const file = picker.files && picker.files[0];
        picker.value = '';
        if (!file) return;
        if (file.size > MAX_FILE_BYTES) {
            report('Nothing was imported: the file is larger than ' + MAX_FILE_BYTES / 1024 + ' KiB; a views file is much smaller.', true);
            return;
        }
        let text;
        try {
            text = await file.text();
        } catch (error) {
            report('Nothing was imported: the file could not be read (' + error.message + ').', true);
            return;
        }
        importText(text);
    });

    return { exportFile, importText, chooseFile: () => picker.click() };
}
