// Opens the page of --compare --report in headless Chromium (Debian's,
// found on PATH) and checks it against the same run's text and JSON lines:
//   node check_compare.mjs PAGE TEXT JSON_LINES VIEWS_DIR
// Prints "ok" or the failures; exit code 0 or 1.
import { readFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';

import { openPage } from './chromium.mjs';

const [pagePath, textPath, linesPath, viewsDir] = process.argv.slice(2);
const text = readFileSync(textPath, 'utf8');
const lines = readFileSync(linesPath, 'utf8').split('\n').filter((l) => l).map((l) => JSON.parse(l));
const failures = [];
const fail = (what) => failures.push(what);

const { page, close } = await openPage(pagePath, fail, () => window.kestoCompare && window.kestoCompare.ready);
try {
  // The differences, as --compare prints them, and their count.
  const shown = await page.$eval('#differences-text', (e) => e.textContent);
  if (shown !== text) fail('the differences on the page are not the text of --compare');
  const summary = await page.$eval('#differences-summary', (e) => e.textContent);
  const count = lines.filter((l) => l.differs).length;
  if (!summary.startsWith(`${count} difference`)) fail(`summary "${summary}", ${count} differences in the JSON lines`);

  // Both sessions on the same scales, from each file's first frame.
  const scales = await page.evaluate(() => {
    const c = window.kestoCompare.charts;
    const of = (u, k) => [u.scales[k].min, u.scales[k].max];
    return { a: [of(c.a.rate, 'x'), of(c.a.latency, 'x'), of(c.a.latency, 'y')],
      b: [of(c.b.rate, 'x'), of(c.b.latency, 'x'), of(c.b.latency, 'y')] };
  });
  if (JSON.stringify(scales.a) !== JSON.stringify(scales.b)) fail(`scales differ: A ${JSON.stringify(scales.a)}, B ${JSON.stringify(scales.b)}`);
  if (scales.a[0][0] !== 0) fail(`the time axis starts at ${scales.a[0][0]}, not at the first frame`);

  // What the charts count is what the comparison counted: the commands of
  // each session per second add up to its [C] messages of the mix (A's own
  // count where only a difference is listed comes from the JSON lines).
  const data = await page.evaluate(() => window.kestoCompare.data);
  for (const which of ['a', 'b']) {
    const drawn = data[which].per_second.reduce((sum, s) => sum + s[0], 0);
    const listed = lines.filter((l) => l.kind === 'message-count' && l.direction === 'to-server');
    const other = which === 'a' ? 'b' : 'a';
    // Every command row of the mix is listed with --compare-all.
    const total = listed.reduce((sum, l) => sum + l[which], 0);
    if (drawn !== total) fail(`${which}: ${drawn} commands drawn, ${total} in the mix (${other} aside)`);
    const answered = lines.filter((l) => l.kind === 'latency').reduce((sum, l) => sum + l[which].answered, 0);
    if (data[which].latency.length !== answered) fail(`${which}: ${data[which].latency.length} latencies drawn, ${answered} answered`);
  }
  const charts = await page.$$eval('[data-chart] canvas', (c) => c.length);
  if (charts !== 4) fail(`${charts} charts drawn, not 4`);
  mkdirSync(viewsDir, { recursive: true });
  await page.screenshot({ path: path.join(viewsDir, 'compare.png'), fullPage: true });
} finally {
  await close();
}
if (failures.length > 0) {
  console.log(failures.join('\n'));
  process.exit(1);
}
console.log('ok');
