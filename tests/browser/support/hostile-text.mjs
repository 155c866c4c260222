// The page's table of hostile issue text: what an issue's fields may hold
// that must reach the page as text and never run, style or load anything,
// shared by the live page's tests and the snapshot file's.

export const HOSTILE_TITLE = `<img src=x onerror="window.__pwned='title'">"Quoted" & 'single' <b>bold</b>`;
export const HOSTILE_DESCRIPTION = `<script>window.__pwned='description'</script>\n<a href="javascript:window.__pwned='link'">x</a> & "more"`;
export const HOSTILE_LABEL = `<i onmouseover="window.__pwned='label'">label</i>"'&`;

// [what, Markdown, text that must show]: the hostile forms, each shown as
// text or as a harmless link when the dialog formats Markdown.
export const HOSTILE_MARKDOWN = [
    ['script element', '<script>window.__pwned = "script"</script>', '<script>window.__pwned = "script"</script>'],
    ['inline image with onerror', 'a <img src=x onerror="window.__pwned=\'img\'"> b', 'a <img src=x onerror="window.__pwned=\'img\'"> b'],
    ['raw HTML with style', '<div style="position:fixed;inset:0;background:red" onclick="window.__pwned=\'div\'">cover</div>', '<div style="position:fixed;inset:0;background:red" onclick="window.__pwned=\'div\'">cover</div>'],
    ['inline span with style', 'x <span style="color:red" class="close">red</span> y', 'x <span style="color:red" class="close">red</span> y'],
    ['style element', '<style>body { display: none }</style>', '<style>body { display: none }</style>'],
    ['iframe', '<iframe src="https://example.com/frame"></iframe>', '<iframe src="https://example.com/frame"></iframe>'],
    ['svg with onload', '<svg onload="window.__pwned=\'svg\'"><circle r="5"/></svg>', '<svg onload="window.__pwned=\'svg\'"><circle r="5"/></svg>'],
    ['raw link to javascript:', '<a href="javascript:window.__pwned=1">raw</a>', '<a href="javascript:window.__pwned=1">raw</a>'],
    ['javascript: link', '[click](javascript:window.__pwned=\'link\')', 'click'],
    ['javascript: link in mixed case', '[click](JaVaScRiPt:window.__pwned=1)', 'click'],
    ['javascript: link with entities', '[click](&#106;avascript:window.__pwned=1)', 'click'],
    ['javascript: autolink', '<javascript:window.__pwned=1>', 'javascript:window.__pwned=1'],
    ['javascript: reference link', '[click][r]\n\n[r]: javascript:window.__pwned=1', 'click'],
    ['vbscript: link', '[click](vbscript:msgbox)', 'click'],
    ['data: link', '[click](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)', 'click'],
    ['link title breaking out', '[t](https://example.com/ "a\\" onmouseover=\\"window.__pwned=1")', 't'],
    ['remote image', '![a chart](https://example.com/chart.png)', 'a chart'],
    ['remote image without alt text', '![](http://127.0.0.1:9/probe.png)', 'http://127.0.0.1:9/probe.png'],
    ['image on this host', '![local](/img-probe.png)', 'local'],
    ['data: image', '![dot](data:image/png;base64,iVBORw0KGgo=)', 'dot'],
    ['HTML comment', 'before <!-- hidden --> after', 'before <!-- hidden --> after'],
];
