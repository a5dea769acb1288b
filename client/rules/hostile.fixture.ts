// The classes of hostile input the feed is tested against, for the tests of
// every field that carries publisher text: script and markup, event handler
// attributes, script, data and file addresses, and a reversed-direction mark.
// Production code never imports this file.

export const HOSTILE_TEXTS: readonly string[] = [
	'<script>window.__pwned = 1</script>',
	'<img src=x onerror="window.__pwned = 2">',
	'[docs](javascript:window.__pwned=3)',
	'javascript:window.__pwned=4',
	'<a href="javascript:window.__pwned=5">x</a>',
	'\u202Eexe.txt',
	'[x](data:text/html;base64,PHNjcmlwdD4=)',
	'[x](file:///etc/passwd)',
	'![x](javascript:alert(1))',
	'![x](data:image/svg+xml,<svg onload=alert(1)>)',
	'<svg><script>alert(1)</script></svg>',
	'<iframe src="https://e.org"></iframe>',
	'<style>body{display:none}</style>',
	'[x](https://e.org/" onmouseover="alert(1))',
	'<details open ontoggle=alert(1)>',
	'`<b>` **<u>x</u>**'
];
