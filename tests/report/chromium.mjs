// Headless Chromium (Debian's, found on PATH) with a fresh profile, offline,
// opening one local page until `ready` holds in it. Every request but the
// page's own, every console error and every page error is a failure.
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const require = createRequire(import.meta.url);
const here = path.dirname(new URL(import.meta.url).pathname);
const { chromium } = require(path.join(here, '..', '..', 'node_modules', 'playwright-core'));

// Returns { page, close }; close() ends the browser and removes its profile.
export async function openPage(pagePath, fail, ready) {
  const executable = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  const profile = mkdtempSync(path.join(tmpdir(), 'kesto-report-chromium-'));
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  // The profile folder goes as --user-data-dir=PROFILE.
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: executable, args, headless: true, offline: true, viewport: { width: 1280, height: 900 },
  });
  const close = async () => {
    await browser.close();
    rmSync(profile, { recursive: true, force: true });
  };
  try {
    const page = browser.pages()[0] || (await browser.newPage());
    const url = pathToFileURL(pagePath).href;
    page.on('request', (r) => { if (r.url() !== url) fail(`network request: ${r.url()}`); });
    page.on('console', (m) => { if (m.type() === 'error') fail(`console error: ${m.text()}`); });
    page.on('pageerror', (e) => fail(`page error: ${e.message}`));
    await page.goto(url, { waitUntil: 'load' });
    await page.waitForFunction(ready, null, { timeout: 10000 });
    return { page, close };
  } catch (e) {
    await close();
    throw e;
  }
}
