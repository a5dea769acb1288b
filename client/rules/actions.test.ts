import { describe, expect, it } from 'vitest';
import { actionHost, readActions, type HttpAction } from './actions';
import { HOSTILE_TEXTS } from './hostile.fixture';

const view = (url: unknown, label: unknown = 'Open') => ({ kind: 'view', label, url });

describe('notification actions', () => {
	it('reads view and http actions, with the http defaults', () => {
		expect(
			readActions({
				actions: [
					view('https://ci.example/run/7', '  Open run  '),
					{ kind: 'http', label: 'Restart', url: 'http://10.0.0.5:8080/restart' },
					{
						kind: 'http',
						label: 'Close door',
						url: 'https://api.example/door',
						method: 'put',
						headers: { Authorization: 'Bearer t', 'X-Reason': 'alert' },
						body: 'close'
					}
				]
			})
		).toEqual([
			{ kind: 'view', label: 'Open run', url: 'https://ci.example/run/7' },
			{ kind: 'http', label: 'Restart', url: 'http://10.0.0.5:8080/restart', method: 'POST', headers: {}, body: '' },
			{
				kind: 'http',
				label: 'Close door',
				url: 'https://api.example/door',
				method: 'PUT',
				headers: { Authorization: 'Bearer t', 'X-Reason': 'alert' },
				body: 'close'
			}
		]);
	});

	it('leaves out what it cannot trust and keeps the rest', () => {
		const bad: unknown[] = [
			view('javascript:alert(1)'),
			view(' JavaScript:alert(1)'),
			view('data:text/html,<script>alert(1)</script>'),
			view('file:///etc/passwd'),
			view('https://user:secret@example.org/'),
			view('not a url'),
			view(42),
			view('https://example.org/', '   '),
			view('https://example.org/', { text: 'x' }),
			{ kind: 'broadcast', label: 'x', url: 'https://example.org/' },
			{ kind: 'http', label: 'x', url: 'https://example.org/', method: 'CONNECT' },
			{ kind: 'http', label: 'x', url: 'https://example.org/', method: 'GET\r\nX: y' },
			{ kind: 'http', label: 'x', url: 'https://example.org/', headers: { 'Bad Name': 'v' } },
			{ kind: 'http', label: 'x', url: 'https://example.org/', headers: { 'X-A': 'a\r\nInjected: 1' } },
			{ kind: 'http', label: 'x', url: 'https://example.org/', headers: { 'X-A': 1 } },
			{ kind: 'http', label: 'x', url: 'https://example.org/', body: { a: 1 } },
			{ kind: 'http', label: 'x', url: 'https://example.org/', body: 'x'.repeat(16 * 1024 + 1) },
			null,
			'view, Open, https://example.org/'
		];
		const good = view('https://example.org/ok');
		expect(readActions({ actions: [...bad, good] })).toEqual([
			{ kind: 'view', label: 'Open', url: 'https://example.org/ok' }
		]);
		for (const data of [null, 'x', [], { actions: 'view' }, { actions: { 0: good } }])
			expect(readActions(data)).toEqual([]);
	});

	it('keeps three at most, cuts long labels and drops headers the web view sets itself', () => {
		const actions = readActions({
			actions: [
				view('https://a.example/', 'A'.repeat(100)),
				{ kind: 'http', label: 'B', url: 'https://b.example/', headers: { Cookie: 'c=1', Host: 'evil', 'X-Ok': '1' } },
				view('https://c.example/', 'C'),
				view('https://d.example/', 'D')
			]
		});
		expect(actions.map((action) => action.label)).toEqual(['A'.repeat(40), 'B', 'C']);
		expect((actions[1] as HttpAction).headers).toEqual({ 'X-Ok': '1' });
		expect(actionHost(actions[1] as HttpAction)).toBe('b.example');
	});

	it('leaves out every action whose address is hostile', () => {
		const urls = [...HOSTILE_TEXTS, 'javascript:alert(1)', 'data:text/html,x', 'file:///etc/passwd', 'vbscript:x'];
		const actions = urls.flatMap((url) => [
			{ kind: 'view', label: 'x', url },
			{ kind: 'http', label: 'x', url }
		]);
		expect(readActions({ actions })).toEqual([]);
	});
});
