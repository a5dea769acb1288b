// Publishing from other tools reaches the desktop as any notification does:
// one notification of each form the service takes (ntfy-style, Gotify-style,
// Alertmanager's webhook, a templated JSON webhook) pops up with its title,
// body and severity, and its card in the channel's feed reads the same.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { waitRole } from '../lib/a11y.mjs';
import { goTo, MAIN, recordPopups, subscribe, waitSubscribedLive, WAIT_MS } from '../lib/program.mjs';
import { SERVICE_ORIGIN, startService } from '../lib/service.mjs';
import { openSession, startDriver, windowsByPage } from '../lib/session.mjs';

async function send(url, init) {
  const response = await fetch(url, init);
  const text = await response.text();
  assert.ok(response.ok, `${init.method ?? 'GET'} ${url} answered ${response.status}: ${text}`);
}

describe('notifications from other tools', () => {
  let service;
  let webDriver;
  let dir;
  let driver;
  let channel;
  let popupsSent;

  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'zorvi-e2e-forms-'));
    service = await startService(dir);
    webDriver = await startDriver();
    driver = await openSession(webDriver.url, path.join(dir, 'profile'));
    const windows = await windowsByPage(driver);
    popupsSent = await recordPopups(driver, windows);
    await driver.switchTo().window(windows[MAIN]);
    channel = await service.createChannel({ title: 'Monitoring' });
    await subscribe(driver, channel, 'Monitoring');
    await waitSubscribedLive(driver, 1);
    await goTo(driver, '/');
  });

  after(async () => {
    await driver?.quit();
    webDriver?.stop();
    await service?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const key = () => channel.publish_key;
  const forms = [
    {
      name: 'ntfy-style PUT with headers',
      publish: () =>
        send(`${SERVICE_ORIGIN}/${key()}`, {
          method: 'PUT',
          headers: { Title: 'Disk almost full', Priority: 'urgent', Tags: 'disk' },
          body: '97% on /var',
        }),
      expected: { title: 'Disk almost full', body: '97% on /var', severity: 'critical', level: 5 },
    },
    {
      name: 'Gotify-style message',
      publish: () =>
        send(`${SERVICE_ORIGIN}/message?token=${key()}`, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify({ title: 'Build passed', message: 'main at 4f2c1e0', priority: 8 }),
        }),
      expected: { title: 'Build passed', body: 'main at 4f2c1e0', severity: 'warning', level: 4 },
    },
    {
      name: 'Alertmanager webhook',
      publish: () =>
        send(`${SERVICE_ORIGIN}/${key()}/alertmanager`, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify({
            version: '4',
            groupKey: '{}:{alertname="HighLatency"}',
            status: 'firing',
            receiver: 'zorvi',
            groupLabels: { alertname: 'HighLatency' },
            commonLabels: { alertname: 'HighLatency', severity: 'critical' },
            commonAnnotations: { summary: 'API latency above 2 s', description: 'p95 at 2.4 s for 10 minutes' },
            externalURL: 'http://alertmanager.example:9093',
            alerts: [
              {
                status: 'firing',
                labels: { alertname: 'HighLatency', severity: 'critical' },
                annotations: { summary: 'API latency above 2 s', description: 'p95 at 2.4 s for 10 minutes' },
                startsAt: '2026-12-18T02:00:00Z',
                endsAt: '0001-01-01T00:00:00Z',
              },
            ],
          }),
        }),
      expected: { titleIncludes: 'API latency above 2 s', body: 'p95 at 2.4 s for 10 minutes', severity: 'critical' },
    },
    {
      name: 'templated JSON webhook',
      publish: async () => {
        await send(`${SERVICE_ORIGIN}/api/channels/${channel.channel_code}/webhook-template`, {
          method: 'PUT',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify({ title: '/event/name', body: '/event/detail', severity: '/level' }),
        });
        await send(`${SERVICE_ORIGIN}/${key()}/webhook`, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify({ event: { name: 'Backup failed', detail: 'nas-2 unreachable' }, level: 'warning' }),
        });
      },
      expected: { title: 'Backup failed', body: 'nas-2 unreachable', severity: 'warning' },
    },
  ];

  for (const form of forms) {
    test(`${form.name}: a popup and a card with its title, body and severity`, async () => {
      const before = (await popupsSent()).length;
      await form.publish();
      const popup = await driver.wait(
        async () => (await popupsSent())[before] ?? null,
        2 * WAIT_MS,
        `the popup of the ${form.name}`,
      );
      const { titleIncludes, ...exact } = form.expected;
      if (titleIncludes) assert.ok(popup.title.includes(titleIncludes), popup.title);
      for (const [field, value] of Object.entries(exact)) assert.equal(popup[field], value, field);
      assert.equal(popup.channelTitle, 'Monitoring');

      // The same notification, as its card reads in the channel's feed.
      await (await waitRole(driver, 'link', 'Monitoring', { exact: false })).click();
      await waitRole(driver, 'heading', popup.title);
      // The newest card comes first.
      const text = await driver.executeScript(
        "return document.querySelector('main article').textContent.replace(/\\s+/g, ' ').trim()",
      );
      assert.ok(text.includes(popup.title), text);
      assert.ok(text.includes(popup.body), text);
      const severityName = { info: 'Info', warning: 'Warning', critical: 'Critical' }[popup.severity];
      assert.ok(text.includes(severityName), text);
      await goTo(driver, '/');
    });
  }
});
