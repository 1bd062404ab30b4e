// Measures the console in headless Chromium against a recipientd holding
// RECIPIENTS recipients (default 100000, stored by concurrent merges over
// the loopback): the time from pressing Enter on a login to the snapshot
// drawn, as the page's own performance measure "lookup" times it, over
// LOOKUPS lookups (default 50) of random logins; and the bytes of the first
// view (a new profile: nothing cached). Prints the figures as JSON.
//   RECIPIENTD=build/release/apps/recipientd/recipientd node lookup_timing.mjs
import { call, launchBrowser, newKey, scratch, startServer } from './support.mjs';

const recipients = Number(process.env.RECIPIENTS || 100000);
const lookups = Number(process.env.LOOKUPS || 50);
const concurrency = 64;

const percentile = (sorted, share) => sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))];
const login = (index) => `user-${index}`;

const writer = newKey('loader', 'writer');
const reader = newKey('desk', 'reader');
const folder = scratch('recipientd-console-timing-');
const server = await startServer([writer, reader], folder.path);
let chromium;
try {
  const fillStart = performance.now();
  let next = 0;
  const worker = async () => {
    while (next < recipients) {
      const index = next++;
      const reply = await call(server.base, 'POST', '/v1/merges', {
        key: writer.key,
        body: {
          github: { github_id: `gh-${index}`, github_login: login(index), discord_username: `d-${index}` },
          shopify_customer: index % 3 ? { shopify_customer_id: `shop-${index}` } : { missing_fields: ['shopify_customer_id'] },
          shopify_shipment: { order_id: `o-${index}` },
        },
      });
      if (reply.status !== 200) throw new Error(`merge ${index} answered ${reply.status}`);
    }
  };
  await Promise.all(Array.from({ length: concurrency }, worker));
  const fillSeconds = (performance.now() - fillStart) / 1000;

  chromium = await launchBrowser();
  const page = await chromium.browser.newPage();
  await page.goto(`${server.base}/`, { waitUntil: 'networkidle0' });
  const firstView = await page.evaluate(() => {
    const entries = performance.getEntriesByType('navigation').concat(performance.getEntriesByType('resource'));
    return {
      requests: entries.length,
      transferred_bytes: entries.reduce((sum, entry) => sum + entry.transferSize, 0),
      body_bytes: entries.reduce((sum, entry) => sum + entry.decodedBodySize, 0),
    };
  });
  await page.type('#api-key', reader.key);
  await page.keyboard.press('Enter');
  await page.waitForSelector('#lookup-form', { visible: true });

  const durations = [];
  for (let round = 0; round < lookups; round += 1) {
    const wanted = login(Math.floor(Math.random() * recipients));
    await page.$eval('#login', (node, value) => {
      node.value = value;
      node.focus();
    }, wanted);
    await page.evaluate(() => performance.clearMeasures('lookup'));
    await page.keyboard.press('Enter');
    await page.waitForFunction(
      (value) => document.getElementById('lookup-status').textContent.startsWith(`Showing ${value}`),
      {},
      wanted,
    );
    durations.push(await page.evaluate(() => performance.getEntriesByName('lookup', 'measure')[0].duration));
  }
  durations.sort((a, b) => a - b);
  const stats = await call(server.base, 'GET', '/v1/recipients/user-0', { key: reader.key });
  if (stats.status !== 200) throw new Error('the store lost user-0');
  console.log(JSON.stringify({
    recipients,
    fill_seconds: Number(fillSeconds.toFixed(1)),
    lookups,
    lookup_ms: {
      p50: Number(percentile(durations, 0.5).toFixed(2)),
      p90: Number(percentile(durations, 0.9).toFixed(2)),
      max: Number(durations[durations.length - 1].toFixed(2)),
    },
    first_view: firstView,
  }, null, 2));
} finally {
  if (chromium) await chromium.close();
  await server.stop();
  folder.remove();
}
