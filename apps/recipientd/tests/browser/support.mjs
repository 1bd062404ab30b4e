// What the browser tests share: a recipientd started on 127.0.0.1 at a free
// port with keys made for the run, headless Chromium (Debian's) in a new empty
// profile, and a watch on each page that fails the test on a console error,
// a failed request, or an error status the test did not expect.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, accessSync, constants } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import puppeteer from 'puppeteer-core';

const require = createRequire(import.meta.url);

/// The recipientd program under test: RECIPIENTD, which CTest sets.
export function programPath() {
  const program = process.env.RECIPIENTD;
  if (!program) throw new Error('RECIPIENTD must name the recipientd program to test');
  return program;
}

/// Debian's Chromium: CHROMIUM when set, else `chromium` on the PATH.
export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const folder of (process.env.PATH || '').split(delimiter)) {
    const candidate = join(folder, 'chromium');
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not in this folder
    }
  }
  throw new Error('chromium was not found: set CHROMIUM or put it on the PATH (Debian: apt-get install chromium)');
}

/// A key made by `recipientd --new-key NAME ROLE`: the key and its keys-file line.
export function newKey(name, role) {
  const made = spawnSync(programPath(), ['--new-key', name, role], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error(`--new-key failed: ${made.stderr}`);
  const [key, line] = made.stdout.trim().split('\n');
  return { name, role, key, line };
}

/// A scratch folder that `remove` deletes.
export function scratch(prefix) {
  const path = mkdtempSync(join(tmpdir(), prefix));
  return { path, remove: () => rmSync(path, { recursive: true, force: true }) };
}

/// Starts recipientd with `--store memory`, `--keys` of `keys` and `extra`
/// arguments; resolves to { port, base, stop } once it names its port.
export async function startServer(keys, folder, extra = []) {
  const keysFile = join(folder, 'keys');
  writeFileSync(keysFile, `# made by the browser tests\n${keys.map((key) => key.line).join('\n')}\n`, { mode: 0o600 });
  const child = spawn(programPath(), ['--listen', '127.0.0.1:0', '--store', 'memory', '--keys', keysFile, ...extra], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  // Never left behind, even when the test process ends abruptly.
  const killer = () => child.kill('SIGKILL');
  process.once('exit', killer);
  child.once('exit', () => process.removeListener('exit', killer));
  let errors = '';
  child.stderr.on('data', (chunk) => {
    errors = (errors + chunk).slice(-20000);
  });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`recipientd did not start: ${errors}`)), 10000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const found = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(out);
      if (found) {
        clearTimeout(timer);
        resolve(Number(found[1]));
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`recipientd exited with ${code}: ${errors}`));
    });
  });
  const stop = async () => {
    if (child.exitCode !== null) return;
    const ended = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 15000);
    await ended;
    clearTimeout(timer);
  };
  return { port, base: `http://127.0.0.1:${port}`, stop, log: () => errors };
}

/// One call to the server from the test itself (as curl would make it).
export async function call(base, method, path, { key, body, ifMatch } = {}) {
  const headers = {};
  if (key) headers.Authorization = `Bearer ${key}`;
  if (ifMatch !== undefined) headers['If-Match'] = `"${ifMatch}"`;
  const response = await fetch(base + path, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let json = null;
  try {
    json = text ? JSON.parse(text) : null;
  } catch {
    json = null;
  }
  return { status: response.status, json, headers: response.headers };
}

/// Headless Chromium in a new empty profile that `close` deletes.
export async function launchBrowser() {
  const profile = scratch('recipientd-console-profile-');
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    `--user-data-dir=${profile.path}`,
  ];
  // Chromium's sandbox cannot start as root; anyone else keeps it.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: chromiumPath(),
    headless: true,
    args,
    defaultViewport: { width: 1280, height: 900 },
  });
  return {
    browser,
    close: async () => {
      await browser.close();
      profile.remove();
    },
  };
}

/// Watches `page`: every console error or warning, uncaught error, failed
/// request, request to another origin than `origin` and response of status
/// 400 or more is kept; `expect(status, path)`
/// allows one kind of error response (the browser's console line about it
/// included); `problems()` lists what was not allowed.
export function watch(page, origin) {
  const seen = { console: [], errors: [], failed: [], statuses: [], elsewhere: [] };
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.origin !== origin) seen.elsewhere.push(request.url());
  });
  const allowed = [];
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warn' || message.type() === 'warning') {
      seen.console.push(`${message.type()}: ${message.text()} (${message.location()?.url ?? ''})`);
    }
  });
  page.on('pageerror', (error) => seen.errors.push(String(error)));
  page.on('requestfailed', (request) => seen.failed.push(`${request.url()}: ${request.failure()?.errorText}`));
  page.on('response', (response) => {
    if (response.status() >= 400) seen.statuses.push({ status: response.status(), url: response.url() });
  });
  const isAllowed = (status, url) =>
    allowed.some((rule) => rule.status === status && new URL(url).pathname.startsWith(rule.path));
  return {
    expect: (status, path) => allowed.push({ status, path }),
    problems: () => {
      const statuses = seen.statuses.filter((seenOne) => !isAllowed(seenOne.status, seenOne.url));
      const console = seen.console.filter((line) => {
        const found = /the server responded with a status of (\d+).*\((http[^)]*)\)$/.exec(line);
        return !(found && isAllowed(Number(found[1]), found[2]));
      });
      return [
        ...seen.errors.map((error) => `uncaught: ${error}`),
        ...seen.failed.map((failure) => `request failed: ${failure}`),
        ...seen.elsewhere.map((url) => `request to another origin: ${url}`),
        ...statuses.map((one) => `unexpected ${one.status}: ${one.url}`),
        ...console.map((line) => `console ${line}`),
      ];
    },
  };
}

const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

/// The axe-core violations of impact serious or critical on `page` as it is
/// now, as lines naming the rule and the elements. Evaluated through the
/// DevTools protocol, which the page's Content-Security-Policy does not bind.
export async function accessibilityProblems(page) {
  const ready = await page.evaluate(() => typeof window.axe === 'object');
  if (!ready) await page.evaluate(axeSource);
  const result = await page.evaluate(async () => {
    const report = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] },
      resultTypes: ['violations'],
    });
    return report.violations.map((violation) => ({
      id: violation.id,
      impact: violation.impact,
      help: violation.help,
      nodes: violation.nodes.map((node) => node.target.join(' ')),
    }));
  });
  return result
    .filter((violation) => violation.impact === 'serious' || violation.impact === 'critical')
    .map((violation) => `${violation.impact} ${violation.id} (${violation.help}): ${violation.nodes.join(', ')}`);
}
