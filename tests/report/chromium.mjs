// Headless Chromium (Debian's, found on PATH) through playwright-core, as
// the page tests open a page: offline, in a fresh profile that is removed at
// close. Every request but the page's own, every console error, page error
// and dialog is a failure.
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const require = createRequire(import.meta.url);
const here = path.dirname(new URL(import.meta.url).pathname);
const { chromium } = require(path.join(here, '..', '..', 'node_modules', 'playwright-core'));

export async function openBrowser(viewport = { width: 1280, height: 900 }) {
  const executable = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  const profile = mkdtempSync(path.join(tmpdir(), 'kesto-report-chromium-'));
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  // The profile folder goes as --user-data-dir=PROFILE.
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: executable, args, headless: true, offline: true, viewport,
  });
  return {
    browser,
    page: browser.pages()[0] || (await browser.newPage()),
    async close() {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens a page in `page` and waits until `ready` holds in it.
export async function openIn(page, pagePath, fail, ready, hash = '') {
  const url = pathToFileURL(pagePath).href;
  page.removeAllListeners('request');
  page.removeAllListeners('console');
  page.removeAllListeners('pageerror');
  page.removeAllListeners('dialog');
  page.on('request', (r) => { if (r.url().split('#')[0] !== url) fail(`network request: ${r.url()}`); });
  page.on('console', (m) => { if (m.type() === 'error') fail(`console error: ${m.text()}`); });
  page.on('pageerror', (e) => fail(`page error: ${e.message}`));
  page.on('dialog', (d) => { fail(`a dialog opened: ${d.message()}`); d.dismiss(); });
  await page.goto(url + hash, { waitUntil: 'load' });
  await page.waitForFunction(ready, null, { timeout: 20000 }).catch(() => fail(`${pagePath}: the page's code did not finish`));
}

// A report, until its code has drawn every view.
export const openReport = (page, reportPath, fail, hash = '') =>
  openIn(page, reportPath, fail, () => window.kestoReport && window.kestoReport.ready, hash);

// A browser with one page open: { page, close }.
export async function openPage(pagePath, fail, ready) {
  const opened = await openBrowser();
  await openIn(opened.page, pagePath, fail, ready);
  return opened;
}

// The end of a check: "ok", or the failures and exit code 1.
export function finish(failures) {
  if (failures.length > 0) {
    console.log(failures.join('\n'));
    process.exit(1);
  }
  console.log('ok');
}
