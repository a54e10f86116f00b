// Debian's headless Chromium through playwright-core, as the report tests
// open a page: offline, in a profile of its own that is removed at close.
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

// Opens a report and waits for its code to have drawn every view; what the
// page asks of the network, says as an error or throws is a failure.
export async function openReport(page, reportPath, fail, hash = '') {
  const url = pathToFileURL(reportPath).href;
  page.removeAllListeners('request');
  page.removeAllListeners('console');
  page.removeAllListeners('pageerror');
  page.removeAllListeners('dialog');
  page.on('request', (r) => { if (r.url().split('#')[0] !== url) fail(`network request: ${r.url()}`); });
  page.on('console', (m) => { if (m.type() === 'error') fail(`console error: ${m.text()}`); });
  page.on('pageerror', (e) => fail(`page error: ${e.message}`));
  page.on('dialog', (d) => { fail(`a dialog opened: ${d.message()}`); d.dismiss(); });
  await page.goto(url + hash, { waitUntil: 'load' });
  await page.waitForFunction(() => window.kestoReport && window.kestoReport.ready, null, { timeout: 20000 })
    .catch(() => fail(`${reportPath}: the page's code did not finish`));
}

// The end of a check: "ok", or the failures and exit code 1.
export function finish(failures) {
  if (failures.length > 0) {
    console.log(failures.join('\n'));
    process.exit(1);
  }
  console.log('ok');
}
