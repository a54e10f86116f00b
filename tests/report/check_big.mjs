// Opens the report of a big capture in headless Chromium and checks that
// it opens within 3 seconds and says what the capture held:
//   node check_big.mjs REPORT MODE
// MODE: "syn" (a flood of connection attempts: one line of the timeline),
// "unanswered" (millions of unanswered commands: counted, the first listed),
// "lossy" (a stream with losses: density over the whole capture, marks
// again when zoomed in), "connections" (more connections than rows: lanes
// share rows). Prints "ok" or the failures.
import { statSync } from 'node:fs';
import { finish, openBrowser, openReport } from './chromium.mjs';

const [reportPath, mode] = process.argv.slice(2);
const failures = [];
const fail = (what) => failures.push(what);
const size = statSync(reportPath).size;
if (size > 20e6) fail(`the page is ${size} bytes`);
const { page, close } = await openBrowser();
try {
  const start = Date.now();
  await openReport(page, reportPath, fail);
  const took = Date.now() - start;
  if (took > 3000) fail(`the page took ${took} ms to open`);
  const seen = await page.evaluate(() => {
    const r = window.kestoReport;
    return {
      lanes: r.data.lanes.length, rows: r.timeline.lanes.rows, silent: r.data.silent_connections,
      canvas: document.getElementById('timeline-canvas').height / devicePixelRatio,
      unanswered: document.querySelector('[data-stat=unanswered]').textContent,
      listed: r.data.stats.unanswered.length,
      title: [...document.querySelectorAll('#tables-body h3')].map((h) => h.textContent).find((t) => t.startsWith('Commands never answered')),
      rows_shown: document.querySelectorAll('#table-unanswered tr').length - 1,
      tables: document.getElementById('tables').getBoundingClientRect().height,
    };
  });
  if (seen.tables > 6000) fail(`the tables section is ${seen.tables} px tall`);
  if (mode === 'syn') {
    if (seen.lanes !== 0 || seen.rows !== 1) fail(`a flood of connection attempts has ${seen.lanes} lanes, ${seen.rows} rows`);
    if (seen.silent.connections !== 1000000 || seen.silent.open_at_end > 1000000) fail(`silent connections: ${JSON.stringify(seen.silent)}`);
    const line = await page.evaluate(() => {
      const r = window.kestoReport;
      const c = document.getElementById('timeline-canvas');
      c.scrollIntoView();
      const b = c.getBoundingClientRect();
      return { x: b.left + r.timeline.xAt((r.data.silent_connections.first_us + r.data.silent_connections.last_us) / 2), y: b.top + 30 + 20 };
    });
    await page.mouse.move(line.x, line.y);
    const tip = await page.$eval('#tooltip', (e) => e.textContent);
    if (!tip.startsWith('1000000 connections carried no message')) fail(`the flood's line says ${tip}`);
  }
  if (mode === 'unanswered') {
    if (seen.unanswered !== '2000000') fail(`unanswered commands counted ${seen.unanswered}`);
    if (!(seen.listed > 0 && seen.listed <= 10000) || seen.title !== `Commands never answered: the first ${seen.listed} of 2000000`)
      fail(`the unanswered listed: ${seen.listed}, "${seen.title}"`);
    if (seen.rows_shown !== Math.min(50, seen.listed)) fail(`the unanswered table shows ${seen.rows_shown} rows at once`);
  }
  if (mode === 'connections') {
    const lanes = await page.evaluate(() => window.kestoReport.timeline.lanes);
    if (seen.lanes !== 5000 || lanes.group !== 3 || lanes.rows !== 1667 || seen.canvas > 21000)
      fail(`5000 connections: ${seen.lanes} lanes in ${lanes.rows} rows of ${lanes.group}, a canvas ${seen.canvas} px tall`);
    const tip = await page.evaluate(() => {
      const r = window.kestoReport;
      const c = document.getElementById('timeline-canvas');
      c.scrollIntoView();
      return document.querySelectorAll('#overview-connections tr').length - 1;
    });
    if (tip !== 20) fail(`the connections table shows ${tip} rows at once`);
  }
  if (mode === 'lossy') {
    const whole = await page.evaluate(() => window.kestoReport.timeline.shown());
    if (whole.dense !== 1) fail(`over the whole capture ${whole.dense} lanes show density`);
    // Orange or red columns where the gaps are.
    const coloured = await page.evaluate(() => {
      const c = document.getElementById('timeline-canvas');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] > 200 && d[i + 1] > 100 && d[i + 1] < 160 && d[i + 2] < 40) n++;
      return n;
    });
    if (coloured === 0) fail('no column of the density shows a gap');
    const zoomed = await page.evaluate(() => {
      const r = window.kestoReport;
      const g = r.marks.find((k) => k[2] === 'gap');
      r.timeline.show(g[0] - 2000, g[0] + 2000);
      return r.timeline.shown();
    });
    if (zoomed.dense !== 0 || zoomed.marks === 0) fail(`zoomed in on a gap: ${JSON.stringify(zoomed)}`);
  }
} finally {
  await close();
}
finish(failures);
