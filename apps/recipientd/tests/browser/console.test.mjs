// The operator console in headless Chromium against a running recipientd:
// signing in (and a wrong key), looking up with the discrepancy and the
// provenance shown, history and a version's changes, the override saved and
// its conflict between two tabs, a revert after its confirmation, a reader's
// view without write controls, and the live feed. Every page is driven from
// the keyboard, must log no console error and make no failed or unexpected
// request, and must pass axe-core without a serious or critical violation.
// Screenshots of the main views go to SCREENSHOTS (docs/console from CTest).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  accessibilityProblems,
  call,
  launchBrowser,
  newKey,
  scratch,
  startServer,
  watch,
} from './support.mjs';

const writer = newKey('support-ann', 'writer');
const secondWriter = newKey('support-bo', 'writer');
const reader = newKey('console-reader', 'reader');
const folder = scratch('recipientd-console-test-');
const screenshots = process.env.SCREENSHOTS || join(folder.path, 'screenshots');
mkdirSync(screenshots, { recursive: true });

let server;
let chromium;
const pages = [];

// A page of the console with its watch; checked and closed by `finish`.
async function openConsole() {
  const page = await chromium.browser.newPage();
  const watcher = watch(page, server.base);
  pages.push({ page, watcher });
  const response = await page.goto(`${server.base}/`, { waitUntil: 'networkidle0' });
  // 304 once the browser holds the page: it revalidates with the ETag.
  assert.ok([200, 304].includes(response.status()), `the page answered ${response.status()}`);
  return { page, watcher };
}

// The checks every view must pass: axe-core, then the watch.
async function checkView(page, watcher, what) {
  assert.deepEqual(await accessibilityProblems(page), [], `accessibility of ${what}`);
  assert.deepEqual(watcher.problems(), [], `console and requests of ${what}`);
}

async function shot(page, name) {
  await page.screenshot({ path: join(screenshots, `${name}.png`), fullPage: true });
}

const text = (page, selector) => page.$eval(selector, (node) => node.textContent);
const visible = (page, selector) =>
  page.$eval(selector, (node) => !node.closest('[hidden]') && node.getClientRects().length > 0);

// Signs in with `key` from the keyboard: the key field has the focus on load.
async function signIn(page, key) {
  await page.bringToFront();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'api-key');
  await page.keyboard.type(key);
  await page.keyboard.press('Enter');
}

// Types a login into the focused lookup field and presses Enter; waits for
// the history, the last thing a lookup draws.
async function lookUp(page, login) {
  await page.bringToFront();
  await page.focus('#login');
  await page.$eval('#login', (node) => {
    node.value = '';
  });
  await page.keyboard.type(login);
  await page.keyboard.press('Enter');
  await page.waitForFunction(
    (wanted) => document.getElementById('lookup-status').textContent.startsWith(`Showing ${wanted}`),
    {},
    login,
  );
}

// Presses Enter on the element that `selector` names, as a keyboard user would.
async function activate(page, selector) {
  await page.bringToFront();
  await page.focus(selector);
  await page.keyboard.press('Enter');
}

const merge = (body) => call(server.base, 'POST', '/v1/merges', { key: writer.key, body });

before(async () => {
  server = await startServer([writer, secondWriter, reader], folder.path);
  chromium = await launchBrowser();
  // Two merges: the second reports another Discord name and a customer link
  // without its id, so the snapshot warns of a discrepancy.
  assert.equal((await merge({
    github: { github_id: 'gh-1', github_login: 'octocat', discord_username: 'octo', profile_text_1: '1' },
    shopify_customer: { shopify_customer_id: 'shop-1' },
    shopify_shipment: { order_id: 'o1' },
  })).status, 200);
  assert.equal((await merge({
    github: { github_id: 'gh-1', github_login: 'octocat', discord_username: 'upstream' },
    shopify_customer: { missing_fields: ['shopify_customer_id'] },
  })).status, 200);
  const link = { link_id: 'link-1', recipient_key: 'octocat', preferred_value: 'gift wrap', stamp: 1 };
  assert.equal((await call(server.base, 'PUT', '/v1/links/link-1', { key: writer.key, body: link })).status, 200);
  const item = { item_id: 'item-1', link_id: 'link-1', label: 't-shirt', active: true };
  assert.equal((await call(server.base, 'PUT', '/v1/items/item-1', { key: writer.key, body: item })).status, 200);
});

after(async () => {
  for (const { page } of pages) await page.close().catch(() => {});
  if (chromium) await chromium.close();
  if (server) await server.stop();
  folder.remove();
});

describe('the console', { concurrency: false }, () => {
  test('is served with its policy and fits the first view in 100 KiB', async () => {
    const page = await call(server.base, 'GET', '/');
    assert.equal(page.status, 200);
    assert.equal(page.headers.get('content-type'), 'text/html; charset=utf-8');
    assert.match(page.headers.get('content-security-policy'), /default-src 'self'/);
    assert.match(page.headers.get('content-security-policy'), /frame-ancestors 'none'/);
    assert.equal(page.headers.get('x-content-type-options'), 'nosniff');
    assert.equal(page.headers.get('referrer-policy'), 'no-referrer');
    const { page: tab, watcher } = await openConsole();
    const bytes = await tab.evaluate(() =>
      performance.getEntriesByType('navigation').concat(performance.getEntriesByType('resource'))
        .reduce((sum, entry) => sum + (entry.decodedBodySize || 0), 0));
    assert.ok(bytes > 0 && bytes <= 100 * 1024, `the first view is ${bytes} bytes`);
    assert.deepEqual(watcher.problems(), []);
  });

  test('refuses a wrong key and keeps nothing of it', async () => {
    const { page, watcher } = await openConsole();
    watcher.expect(401, '/v1/whoami');
    await signIn(page, 'f'.repeat(64));
    await page.waitForFunction(() => document.getElementById('sign-in-error').textContent.includes('not known'));
    assert.equal(await page.evaluate(() => sessionStorage.length), 0);
    assert.equal(await page.$eval('#api-key', (node) => node.getAttribute('aria-invalid')), 'true');
    assert.ok(await visible(page, '#sign-in-form'));
    assert.ok(!(await visible(page, '#lookup-form')));
    await checkView(page, watcher, 'the sign-in page with a wrong key');
    await shot(page, 'sign-in');
  });

  test('signs a writer in, looks up, warns of the discrepancy and shows each field\'s source', async () => {
    const { page, watcher } = await openConsole();
    await signIn(page, writer.key);
    await page.waitForSelector('#lookup-form', { visible: true });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'login');
    assert.match(await text(page, '#who-text'), /support-ann · writer/);
    // The key lives in this tab's sessionStorage, never in a cookie.
    assert.equal(await page.evaluate(() => sessionStorage.length), 1);
    assert.deepEqual(await page.cookies(), []);

    watcher.expect(404, '/v1/recipients/nobody');
    await page.keyboard.type('nobody');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('lookup-status').textContent.includes('No recipient'));

    await lookUp(page, 'octocat');
    assert.ok(await visible(page, '#discrepancy'));
    assert.match(await text(page, '#discrepancy'), /differs across providers.*Missing: shopify_customer_id/s);
    const discord = await page.$eval('#provenance tr[data-field="discord_username"]', (row) =>
      [...row.cells].map((cell) => cell.textContent));
    assert.deepEqual(discord.slice(0, 5), ['discord_username', 'upstream', 'github', '2', 'support-ann']);
    const customer = await page.$eval('#provenance tr[data-field="missing_fields"]', (row) => row.cells[2].textContent);
    assert.equal(customer, 'shopify_customer');
    assert.match(await text(page, '#notes'), /discord_username: a provider says "upstream", the stored record "octo"/);
    assert.match(await text(page, '#links'), /Primary linklink-1.*Active items1.*t-shirt/s);
    assert.ok(await visible(page, '#override-form'));
    await checkView(page, watcher, 'a recipient');
    await shot(page, 'recipient');
  });

  test('lists the history and shows what a version changed, field by field', async () => {
    const { page, watcher } = await openConsole();
    await signIn(page, writer.key);
    await page.waitForSelector('#lookup-form', { visible: true });
    await lookUp(page, 'octocat');
    const rows = await page.$$eval('#history tbody tr', (list) =>
      list.map((row) => [...row.cells].slice(0, 5).map((cell) => cell.textContent)));
    assert.equal(rows.length, 2);
    assert.deepEqual([rows[0][0], rows[0][2], rows[0][3]], ['2', 'support-ann', 'merge']);
    assert.match(rows[0][4], /discord_username/);
    await activate(page, 'button[data-action="diff"][data-version="2"]');
    await page.waitForSelector('#diff', { visible: true });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'diff');
    const changes = await page.$$eval('#diff tbody tr', (list) =>
      Object.fromEntries(list.map((row) => [row.cells[0].textContent, [row.cells[1].textContent, row.cells[2].textContent]])));
    assert.deepEqual(changes.discord_username, ['octo', 'upstream']);
    assert.deepEqual(changes.shopify_customer_id, ['shop-1', 'not set']);
    assert.deepEqual(changes['discrepancy.detected'], ['false', 'true']);
    assert.equal(changes.github_login, undefined, 'an unchanged field is not listed');
    await checkView(page, watcher, 'the history and a version\'s changes');
    await shot(page, 'history');
  });

  test('saves the override against the version loaded, and in a second tab shows the newer value on 412', async () => {
    const first = await openConsole();
    const second = await openConsole();
    await signIn(first.page, writer.key);
    await signIn(second.page, secondWriter.key);
    for (const { page } of [first, second]) {
      await page.waitForSelector('#lookup-form', { visible: true });
      await lookUp(page, 'octocat');
      assert.equal(await text(page, '#override-version'), '2');
    }
    await first.page.bringToFront();
    await first.page.focus('#override');
    await first.page.keyboard.type('octo-fixed');
    await first.page.keyboard.press('Enter');
    await first.page.waitForFunction(() => document.getElementById('override-status').textContent.includes('Saved as version 3'));
    const saved = await call(server.base, 'GET', '/v1/recipients/octocat/versions/3', { key: reader.key });
    assert.equal(saved.json.record.manual_overrides.discord_username, 'octo-fixed');
    assert.equal(saved.json.actor, 'support-ann');

    // The second tab still holds version 2: its save is refused, and it shows
    // what the first one saved instead of overwriting it.
    second.watcher.expect(412, '/v1/recipients/octocat/manual-overrides');
    await second.page.bringToFront();
    await second.page.focus('#override');
    await second.page.keyboard.type('bo-was-here');
    await second.page.keyboard.press('Enter');
    await second.page.waitForFunction(() => document.getElementById('override-status').textContent.includes('Not saved'));
    assert.match(await text(second.page, '#override-status'), /someone else saved this recipient \(version 3\).*“octo-fixed”.*yours was “bo-was-here”/);
    assert.equal(await second.page.$eval('#override', (node) => node.value), 'octo-fixed');
    assert.equal(await text(second.page, '#override-version'), '3');
    const after412 = await call(server.base, 'GET', '/v1/recipients/octocat/versions', { key: reader.key });
    assert.equal(after412.json.versions[0].version, 3, 'the refused save changed nothing');
    await checkView(first.page, first.watcher, 'the saved override');
    await checkView(second.page, second.watcher, 'the override refused on 412');
    await shot(second.page, 'conflict');
  });

  test('reverts to a chosen version after a confirmation that shows what will change', async () => {
    const { page, watcher } = await openConsole();
    await signIn(page, writer.key);
    await page.waitForSelector('#lookup-form', { visible: true });
    await lookUp(page, 'octocat');
    // Escape closes the confirmation and nothing is sent.
    await activate(page, 'button[data-action="revert"][data-version="1"]');
    await page.waitForSelector('#revert-dialog[open]');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'revert-cancel');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#revert-dialog:not([open])');
    // So does Cancel.
    await activate(page, 'button[data-action="revert"][data-version="1"]');
    await page.waitForSelector('#revert-dialog[open]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#revert-dialog:not([open])');
    assert.equal((await call(server.base, 'GET', '/v1/recipients/octocat', { key: reader.key })).headers.get('etag'), '"3"');

    await activate(page, 'button[data-action="revert"][data-version="1"]');
    await page.waitForSelector('#revert-dialog[open]');
    assert.match(await text(page, '#revert-title'), /Revert octocat to version 1\?/);
    const changes = await page.$$eval('#revert-dialog tbody tr', (list) =>
      Object.fromEntries(list.map((row) => [row.cells[0].textContent, [row.cells[1].textContent, row.cells[2].textContent]])));
    assert.deepEqual(changes.discord_username, ['upstream', 'octo']);
    assert.deepEqual(changes['manual_overrides.discord_username'], ['octo-fixed', 'not set']);
    await checkView(page, watcher, 'the revert confirmation');
    await shot(page, 'revert');
    await page.keyboard.press('Tab'); // from Cancel to Revert
    assert.equal(await page.evaluate(() => document.activeElement.id), 'revert-confirm');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#revert-dialog:not([open])');
    await page.waitForFunction(() => document.getElementById('lookup-status').textContent.includes('saved as version 4'));
    const reverted = await call(server.base, 'GET', '/v1/recipients/octocat/versions/4', { key: reader.key });
    assert.equal(reverted.json.kind, 'revert');
    assert.equal(reverted.json.record.discord_username, 'octo');
    assert.equal(reverted.json.record.manual_overrides.discord_username, null);
    assert.equal(await text(page, '#recipient-title'), 'octocat · version 4');
    assert.ok(!(await visible(page, '#discrepancy')), 'version 1 had no discrepancy');
    await checkView(page, watcher, 'the recipient after the revert');
  });

  test('shows a reader no write controls', async () => {
    const { page, watcher } = await openConsole();
    await signIn(page, reader.key);
    await page.waitForSelector('#lookup-form', { visible: true });
    assert.match(await text(page, '#who-text'), /console-reader · reader \(read only\)/);
    await lookUp(page, 'octocat');
    assert.ok(!(await visible(page, '#override-form')));
    assert.equal((await page.$$('#history button[data-action="revert"]')).length, 0);
    assert.ok((await page.$$('#history button[data-action="diff"]')).length >= 4);
    assert.ok(await visible(page, '#provenance'), 'the provenance is shown to a reader');
    await checkView(page, watcher, 'a reader\'s view');
    await shot(page, 'reader');
  });

  test('keeps the key for the tab only and forgets it on sign-out', async () => {
    const { page, watcher } = await openConsole();
    await signIn(page, reader.key);
    await page.waitForSelector('#lookup-form', { visible: true });
    await page.reload({ waitUntil: 'networkidle0' });
    await page.waitForSelector('#lookup-form', { visible: true });
    await activate(page, '#sign-out');
    await page.waitForSelector('#sign-in-form', { visible: true });
    assert.equal(await page.evaluate(() => sessionStorage.length), 0);
    const other = await openConsole();
    assert.ok(await visible(other.page, '#sign-in-form'), 'a new tab must sign in again');
    assert.deepEqual(watcher.problems(), []);
    assert.deepEqual(other.watcher.problems(), []);
  });

  test('follows the change feed as merges arrive', async () => {
    const { page, watcher } = await openConsole();
    await signIn(page, reader.key);
    await page.waitForSelector('#lookup-form', { visible: true });
    await activate(page, '#tab-feed');
    await page.waitForSelector('#feed-toggle', { visible: true });
    await activate(page, '#feed-toggle');
    await page.waitForSelector('#feed[data-following="live"]');
    const before = await page.$$eval('#feed-table tbody tr', (rows) => rows.length);
    assert.ok(before >= 5, `the feed shows the changes made so far (${before})`);
    assert.equal((await merge({ github: { github_id: 'gh-2', github_login: 'hubot', discord_username: 'hu' } })).status, 200);
    await page.waitForSelector('#feed-table tbody tr.fresh');
    const fresh = await page.$eval('#feed-table tbody tr.fresh', (row) => [...row.cells].map((cell) => cell.textContent));
    assert.deepEqual(fresh.slice(1), ['hubot', '1', 'merge', 'support-ann']);
    await checkView(page, watcher, 'the live feed');
    await shot(page, 'feed');
    await activate(page, '#feed-toggle');
  });
});
