// Opens a report in headless Chromium (Debian's, on PATH), offline, and
// prints the milliseconds from the start of the navigation until the page's
// script has drawn every view:  node report_open.mjs REPORT
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const require = createRequire(import.meta.url);
const here = path.dirname(new URL(import.meta.url).pathname);
const { chromium } = require(path.join(here, '..', 'node_modules', 'playwright-core'));
const executable = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const profile = mkdtempSync(path.join(tmpdir(), 'kesto-report-bench-'));
const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await chromium.launchPersistentContext(profile, { executablePath: executable, args, headless: true, offline: true });
try {
  const page = browser.pages()[0] || (await browser.newPage());
  const start = Date.now();
  await page.goto(pathToFileURL(process.argv[2]).href, { waitUntil: 'load', timeout: 120000 });
  await page.waitForFunction(() => window.kestoReport && window.kestoReport.ready, null, { timeout: 120000 });
  console.log(Date.now() - start);
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
