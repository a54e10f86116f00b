// Opens a report written by kesto-analyzer --report in headless Chromium
// (Debian's, found on PATH) and checks it against the same run's --stats
// and JSON lines:
//   node check_report.mjs REPORT STATS_JSON JSON_LINES VIEWS_DIR MODE
// MODE: "session" (a failed answer, an unanswered command, a reset),
// "example" (the bundled three-client capture: a beam break, a late answer),
// "empty", "one" (one connection), "window" (the session through
// --since/--until). Prints "ok" or the failures; exit code 0 or 1.
import { readFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { finish, openBrowser, openReport } from './chromium.mjs';

const [reportPath, statsPath, linesPath, viewsDir, mode] = process.argv.slice(2);
const stats = JSON.parse(readFileSync(statsPath, 'utf8'));
const lines = readFileSync(linesPath, 'utf8').split('\n').filter((l) => l).map((l) => JSON.parse(l));
const failures = [];
const fail = (what) => failures.push(what);
// Equal values, whatever the order of an object's keys.
const canonical = (v) => Array.isArray(v) ? v.map(canonical)
  : v !== null && typeof v === 'object' ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, canonical(v[k])])) : v;
const equal = (a, b) => JSON.stringify(canonical(a)) === JSON.stringify(canonical(b));

const { page, close } = await openBrowser();
try {
  await openReport(page, reportPath, fail);

  // The overview's counts are those of --stats.
  const shown = await page.$$eval('[data-stat]', (cells) => Object.fromEntries(cells.map((c) => [c.dataset.stat, c.textContent])));
  const failed = Object.values(stats.statuses_other_than_allok).reduce((a, b) => a + b, 0);
  const want = {
    frames: stats.frames, watched_frames: stats.watched_frames, messages: stats.messages, failed,
    unanswered: stats.unanswered_count !== undefined ? stats.unanswered_count : stats.unanswered.length, gaps: stats.gaps, bytes_lost: stats.bytes_lost,
    framing_problems: stats.framing_problems, buffer_overflows: stats.buffer_overflows,
    cut_off_by_end: stats.cut_off_by_end, truncated: stats.truncated, cut_frames: stats.cut_frames,
    answers_without_command: stats.answers_without_command, pairings_guessed: stats.pairings_guessed,
    resets: stats.connections.reset, cut_off_by_close: stats.cut_off_by_close,
  };
  for (const [key, value] of Object.entries(want))
    if (shown[key] !== String(value)) fail(`overview ${key}: page ${shown[key]}, --stats ${value}`);
  // Messages by kind and direction add up to the messages.
  const byKind = Object.entries(shown).filter(([k]) => k.startsWith('kind-')).reduce((a, [, v]) => a + Number(v), 0);
  if (byKind !== stats.messages) fail(`messages by kind: ${byKind}, --stats ${stats.messages}`);
  // The tables: every row of --stats.
  const rows = await page.$$eval('#table-messages tr', (trs) => trs.slice(1).map((tr) => Array.from(tr.children).map((td) => td.textContent)));
  const wantRows = Object.entries(stats.by_name).map(([n, c]) => [String(c.to_server), String(c.from_server), n]);
  if (!equal(rows, wantRows)) fail(`messages table ${JSON.stringify(rows)} != ${JSON.stringify(wantRows)}`);
  const latencyRows = await page.$$eval('#table-latency tr', (trs) => trs.slice(1).map((tr) => Array.from(tr.children).map((td) => td.textContent)));
  const ms = (us) => (us === null ? '-' : (us / 1000).toFixed(3));
  const wantLatency = Object.entries(stats.latency_us).map(([n, l]) =>
    [String(l.answered), ms(l.min), ms(l.median), ms(l.p99), ms(l.max), String(l.unanswered), n]);
  if (!equal(latencyRows, wantLatency)) fail(`latency table ${JSON.stringify(latencyRows)} != ${JSON.stringify(wantLatency)}`);
  // The latency figures beside the distributions.
  const figures = await page.$$eval('[data-latency]', (ds) => Object.fromEntries(ds.map((d) => [d.dataset.latency, d.textContent])));
  for (const [n, l] of Object.entries(stats.latency_us)) {
    if (l.answered === 0) continue;
    const text = `${n}: ${l.answered} answered, median ${ms(l.median)} ms, p99 ${ms(l.p99)} ms, max ${ms(l.max)} ms`;
    if (figures[n] !== text) fail(`latency of ${n}: page ${figures[n]}, --stats ${text}`);
  }
  // Sorting: a click on "to server" puts the rows in its order.
  await page.click('#table-messages th:first-child');
  const sorted = await page.$$eval('#table-messages tr', (trs) => trs.slice(1).map((tr) => Number(tr.children[0].textContent)));
  if (!equal(sorted, [...sorted].sort((a, b) => a - b))) fail(`sorted messages table: ${sorted}`);

  // The timeline draws something besides its lanes.
  const inked = await page.evaluate(() => {
    const c = document.getElementById('timeline-canvas');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 0 && !(d[i] > 240 && d[i + 1] > 240 && d[i + 2] > 240)) n++;
    return n;
  });
  if (inked === 0) fail('the timeline is empty');

  if (mode === 'empty') {
    if (!(await page.$('#empty-note'))) fail('an empty capture is not said to be empty');
  }
  if (mode === 'window') {
    if (!(await page.$('#overview-window'))) fail('the window of --since/--until is not in the overview');
    // Nothing outside the window is on the page; the timeline greys it.
    const outside = await page.evaluate(() => {
      const r = window.kestoReport, w = r.data.window;
      const out = r.messages.filter((m) => m[0] < w.since_us || m[0] >= w.until_us).length +
        r.marks.filter((m) => m[0] < w.since_us || m[0] >= w.until_us).length;
      r.timeline.show(w.since_us - 400000, w.until_us + 400000);
      const c = document.getElementById('timeline-canvas');
      const g = c.getContext('2d');
      const shade = (t) => {
        const p = g.getImageData(Math.round(r.timeline.xAt(t) * devicePixelRatio), Math.round(30 * devicePixelRatio), 1, 1).data;
        return [p[0], p[1], p[2]];
      };
      return { out, before: shade(w.since_us - 200000), inside: shade((w.since_us + w.until_us) / 2 + 3000), after: shade(w.until_us + 200000) };
    });
    if (outside.out !== 0) fail(`${outside.out} messages or events outside the window are on the page`);
    const grey = (p) => p[0] === p[1] && p[1] === p[2] && p[0] < 235;
    if (!grey(outside.before) || !grey(outside.after)) fail(`outside the window not greyed: ${outside.before} ${outside.after}`);
    if (grey(outside.inside)) fail(`inside the window greyed: ${outside.inside}`);
  }
  if (mode === 'one') {
    if (!(await page.$('#one-connection-note'))) fail('one connection is not said plainly');
  }
  if (mode === 'session') {
    // A failed answer and an unanswered command are drawn in red.
    const red = await page.evaluate(() => {
      const r = window.kestoReport;
      const c = document.getElementById('timeline-canvas');
      const g = c.getContext('2d');
      const isRed = (item) => {
        const w = r.timeline.where(item);
        if (!w) return false;
        const p = g.getImageData(Math.round(w.cx * devicePixelRatio), Math.round(w.cy * devicePixelRatio), 1, 1).data;
        return p[0] > 200 && p[1] < 40 && p[2] < 40;
      };
      const failedAnswer = r.messages.find((m) => m[2] === 1 && (m[4] & 1));
      const unanswered = r.marks.find((m) => m[2] === 'unanswered');
      return { failed: !!failedAnswer && isRed(failedAnswer), unanswered: !!unanswered && isRed(unanswered) };
    });
    if (!red.failed) fail('no failed answer drawn in red');
    if (!red.unanswered) fail('no unanswered command drawn in red');
    // A click on the failed answer shows its fields: those of its JSON line.
    const at = await page.evaluate(() => {
      const r = window.kestoReport;
      const m = r.messages.find((x) => x[2] === 1 && (x[4] & 1));
      document.getElementById('timeline').scrollIntoView();
      return r.timeline.where(m);
    });
    await page.mouse.click(at.x, at.y);
    const text = await page.$eval('#details-json', (e) => e.textContent).catch(() => null);
    if (text === null) {
      fail('a click on the failed answer showed no fields');
    } else {
      const fields = JSON.parse(text);
      const line = lines.find((l) => l.frame === fields.frame && l.name === fields.name && l.direction === fields.direction);
      if (!line) fail(`no JSON line for frame ${fields.frame}`);
      else {
        for (const [k, v] of Object.entries(fields))
          if (!equal(line[k], v)) fail(`clicked field ${k}: page ${JSON.stringify(v)}, JSON ${JSON.stringify(line[k])}`);
        const besides = ['schema', 'time', 'response_frame', 'unanswered'];
        for (const k of Object.keys(line))
          if (!(k in fields) && !besides.includes(k)) fail(`clicked message lacks the JSON's ${k}`);
        if (!(line.status !== undefined && line.status !== 0 || line.status_name !== 'AllOK')) fail('the clicked message is not a failed answer');
      }
    }
    // Every problem counted is linked to where it happened: a click on the
    // gap's link selects it in the timeline.
    const links = await page.$$eval('[data-problem]', (as) => as.map((a) => a.dataset.problem));
    for (const key of ['failed', 'unanswered', 'gaps', 'resets'])
      if (!links.includes(key)) fail(`no link to the first of ${key}: ${links}`);
    // The reset's link shows the event as the JSON lines give it.
    if (links.includes('resets')) {
      await page.click('[data-problem=resets]');
      const text = await page.$eval('#details-json', (e) => e.textContent).catch(() => '{}');
      const shown = JSON.parse(text);
      const line = lines.find((l) => l.event === 'connection-reset');
      if (!line) fail('no connection-reset JSON line');
      else {
        for (const [k, v] of Object.entries(shown))
          if (!equal(line[k], v)) fail(`reset's ${k}: page ${JSON.stringify(v)}, JSON ${JSON.stringify(line[k])}`);
        if (!equal(shown.waiting, line.waiting) || line.waiting.length !== 1) fail(`the reset's waiting command: ${text}`);
        // Its title names the command it left waiting.
        const title = await page.$eval('#details-title', (e) => e.textContent);
        const command = lines.find((l) => l.frame === line.waiting[0] && l.direction === 'to-server');
        if (!command || !title.includes(`waiting: ${line.waiting[0]} ${command.name}`)) fail(`the reset's title: ${title}`);
      }
    }
    if (links.includes('gaps')) {
      await page.click('[data-problem=gaps]');
      const text = await page.$eval('#details-json', (e) => e.textContent).catch(() => '');
      if (!/"event": "gap"/.test(text)) fail(`the gap's link selects ${text}`);
    }
    // The point far from the others is marked; a click on it in the 3D
    // view shows its message, the JSON line of its frame.
    const far = await page.evaluate(() => {
      const r = window.kestoReport;
      document.getElementById('points-3d').scrollIntoView();
      const q = r.points.placed().find((x) => x[2][6] === 1);
      if (!q) return null;
      const b = document.getElementById('points-3d').getBoundingClientRect();
      return { x: b.left + q[0], y: b.top + q[1], frame: q[2][7], z: q[2][4] };
    });
    if (!far) fail('no point is marked as far from the others');
    else {
      if (far.z !== 40) fail(`the far point has z ${far.z}`);
      await page.mouse.click(far.x, far.y);
      const text = await page.$eval('#point-details', (e) => e.textContent);
      const json = text.slice(text.indexOf('\n') + 1);
      let fields = null;
      try { fields = JSON.parse(json); } catch (e) { fail(`a click on the far point shows no message: ${text}`); }
      const line = lines.find((l) => l.frame === far.frame && l.direction === 'from-server' && l.tag === 'R');
      if (fields && (!line || !equal(fields, Object.fromEntries(Object.entries(line).filter(([k]) => k in fields)))))
        fail(`the far point's message ${json} is not its JSON line ${JSON.stringify(line)}`);
    }
    const inked3d = await page.evaluate(() => {
      const c = document.getElementById('points-3d');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
      return n;
    });
    if (inked3d === 0) fail('the 3D view is empty');
    // The latency and measurement plots draw.
    const plots = await page.$$eval('#latency canvas, #measurements canvas', (cs) => cs.length);
    if (plots < 2) fail(`latency and measurement plots: ${plots} canvases`);
  }
  if (mode === 'session' || mode === 'example') {
    // One time axis: a zoom of the timeline by the wheel moves every chart
    // over time to the same range, and a drag across a chart moves the
    // timeline; the plots begin where the timeline's time begins.
    const box = await page.evaluate(() => {
      const c = document.getElementById('timeline-canvas');
      c.scrollIntoView();
      const r = c.getBoundingClientRect();
      return { x: r.left + r.width * 0.6, y: r.top + 60 };
    });
    await page.mouse.move(box.x, box.y);
    for (let i = 0; i < 4; i++) await page.mouse.wheel(0, -100);
    await page.waitForTimeout(100);
    const ranges = await page.evaluate(() => {
      const r = window.kestoReport;
      const g = r.timeline.geometry();
      const charts = [r.charts.latency, r.charts.rateChart].filter((c) => c);
      return {
        timeline: r.timeline.range(),
        charts: charts.map((c) => [c.scales.x.min * 1e6, c.scales.x.max * 1e6]),
        edges: charts.map((c) => { const o = c.over.getBoundingClientRect(); return [o.left - g.left - g.start, o.width - g.width]; }),
      };
    });
    const whole = await page.evaluate(() => { const d = window.kestoReport.data; return d.capture.last_us - d.capture.first_us; });
    if (!(ranges.timeline[1] - ranges.timeline[0] < whole * 0.8)) fail(`the wheel did not zoom the timeline: ${ranges.timeline}`);
    if (ranges.charts.length < (mode === 'example' ? 2 : 1)) fail(`charts over time: ${ranges.charts.length}`);
    for (const [a, b] of ranges.charts)
      if (Math.abs(a - ranges.timeline[0]) > 1 || Math.abs(b - ranges.timeline[1]) > 1) fail(`a chart shows ${a}..${b}, the timeline ${ranges.timeline}`);
    for (const [left, width] of ranges.edges)
      if (Math.abs(left) > 1.5 || Math.abs(width) > 1.5) fail(`a chart's plot is ${left} px off the timeline's left edge, ${width} px off its width`);
    const drag = await page.evaluate(() => {
      const c = window.kestoReport.charts.latency || window.kestoReport.charts.rateChart;
      c.over.scrollIntoView();
      const o = c.over.getBoundingClientRect();
      return { x0: o.left + o.width * 0.3, x1: o.left + o.width * 0.5, y: o.top + o.height / 2 };
    });
    await page.mouse.move(drag.x0, drag.y);
    await page.mouse.down();
    await page.mouse.move(drag.x1, drag.y, { steps: 5 });
    await page.mouse.up();
    await page.waitForTimeout(100);
    const after = await page.evaluate(() => {
      const r = window.kestoReport;
      const c = r.charts.latency || r.charts.rateChart;
      return { timeline: r.timeline.range(), chart: [c.scales.x.min * 1e6, c.scales.x.max * 1e6] };
    });
    const before = ranges.timeline[1] - ranges.timeline[0];
    if (!(after.timeline[1] - after.timeline[0] < before * 0.5)) fail(`a drag across the chart did not zoom the timeline: ${after.timeline}`);
    if (Math.abs(after.chart[0] - after.timeline[0]) > 1 || Math.abs(after.chart[1] - after.timeline[1]) > 1)
      fail(`after a drag across the chart: chart ${after.chart}, timeline ${after.timeline}`);
    // The time axis's labels are round times in the text output's form.
    const ticks = await page.evaluate(() => { const r = window.kestoReport; const [a, b] = r.timeline.range(); return r.timeTicks(a, b, 1000).ticks; });
    if (ticks.length < 2) fail(`the time axis has ${ticks.length} ticks`);
    else for (const t of ticks) if (!/^\d\d:\d\d:\d\d(\.\d{1,6})?$/.test(t.label)) fail(`a tick's label ${t.label}`);
    // "#frame=N" opens the page with that message selected; a click on a
    // message puts its frame in the address.
    const target = await page.evaluate(() => {
      const m = window.kestoReport.messages.find((x) => x[2] === 1 && x[6] && x[6].request_frame);
      return m[6].frame;
    });
    await openReport(page, reportPath, fail, `#frame=${target}`);
    const opened = await page.$eval('#details-json', (e) => JSON.parse(e.textContent).frame).catch(() => null);
    if (opened !== target) fail(`#frame=${target} opened ${opened}`);
    // A frame the page holds nothing of is said to be so.
    await page.evaluate(() => { location.hash = '#frame=987654321'; });
    await page.waitForTimeout(100);
    const none = await page.$eval('#details-title', (e) => e.textContent).catch(() => '');
    if (!none.startsWith('Frame 987654321 carries no message or event kept on the page')) fail(`an unknown frame: ${none}`);
    const other = await page.evaluate(() => {
      const r = window.kestoReport;
      const m = r.messages.find((x) => x[2] === 0 && x[6]);
      r.timeline.focus(m);
      const w = r.timeline.where(m);
      return { frame: m[6].frame, x: w.x, y: w.y };
    });
    await page.mouse.click(other.x, other.y);
    const hash = await page.evaluate(() => location.hash);
    if (hash !== `#frame=${other.frame}`) fail(`a click on frame ${other.frame} left the address at ${hash}`);
    // The answer is joined to its command: the tooltip names it.
    const joined = await page.evaluate((frame) => {
      const r = window.kestoReport;
      const m = r.messages.find((x) => x[6] && x[6].frame === frame);
      return m[6].response_frame || null;
    }, other.frame);
    if (joined) {
      await page.mouse.move(other.x, other.y);
      const tip = await page.$eval('#tooltip', (e) => e.textContent);
      if (!tip.includes(`answered in frame ${joined}`)) fail(`the command's tooltip does not name its answer: ${tip}`);
    }
    // Times read as the text output's, with the zone named.
    const first = await page.$eval('#overview-span tr:nth-child(1) td:nth-child(2)', (e) => e.textContent);
    if (!/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} UTC$/.test(first)) fail(`the first message's time reads ${first}`);
  }
  if (mode === 'session') {
    // A frame number in the unanswered table selects its command.
    const link = await page.$('#table-unanswered a[data-frame]');
    if (!link) fail('the unanswered table has no frame link');
    else {
      const frame = Number(await link.getAttribute('data-frame'));
      await link.click();
      await page.waitForTimeout(100);
      const shown = await page.$eval('#details-json', (e) => JSON.parse(e.textContent)).catch(() => null);
      if (!shown || (shown.frame !== frame && shown.request_frame !== frame)) fail(`the unanswered table's frame ${frame} selects ${JSON.stringify(shown)}`);
    }
  }
  if (mode === 'example') {
    // Results per second: every second from the first to the last is
    // there, the beam break's seconds as zeros, and they add up.
    const rate = await page.evaluate(() => {
      const r = window.kestoReport;
      return { xs: r.charts.rate.xs, ys: r.charts.rate.ys, bin: r.charts.rate.bin, sparse: r.data.results_per_second };
    });
    const sum = rate.ys.slice(0, -1).reduce((a, b) => a + b, 0);
    const want = rate.sparse.results.reduce((a, b) => a + b, 0);
    if (rate.bin !== 1 || sum !== want) fail(`results per second add up to ${sum}, the capture's ${want}`);
    for (let i = 1; i < rate.xs.length; i++) if (rate.xs[i] - rate.xs[i - 1] !== 1) fail(`a second is missing after ${rate.xs[i - 1]}`);
    let run = 0, longest = 0;
    for (const y of rate.ys.slice(0, -1)) { run = y === 0 ? run + 1 : 0; longest = Math.max(longest, run); }
    if (longest < 2) fail(`the beam break's seconds without results are not zeros: ${JSON.stringify(rate.ys)}`);
    // The late answer is flagged, counted, linked and ringed in the timeline.
    const late = await page.evaluate(() => {
      const r = window.kestoReport;
      const m = r.messages.find((x) => x[4] & 32);
      if (!m) return null;
      r.timeline.focus(m, true);
      const w = r.timeline.where(m);
      const c = document.getElementById('timeline-canvas');
      const p = c.getContext('2d').getImageData(Math.round((w.cx + 7) * devicePixelRatio), Math.round(w.cy * devicePixelRatio), 1, 1).data;
      return { name: r.data.names[m[3]], request: m[6] && m[6].request_frame, pixel: [p[0], p[1], p[2]],
        count: document.querySelector('[data-stat=late_answers]').textContent,
        link: !!document.querySelector('[data-problem=late_answers]') };
    });
    if (!late) fail('no late answer is flagged');
    else {
      if (late.count !== '1' || !late.link) fail(`late answers in the problems table: ${late.count}, linked ${late.link}`);
      if (!(late.pixel[0] > 180 && late.pixel[1] < 120 && late.pixel[2] < 60)) fail(`the late answer is not ringed: ${late.pixel}`);
      if (!late.request) fail('the late answer names no command');
    }
  }
  if (mode === 'example' || mode === 'session') {
    // The point views: a colour key of times (and of statuses), axes with
    // the session's unit, planes filled by their own extent.
    const key = await page.$$eval('#points-key .time-key-labels span', (ss) => ss.map((s) => s.textContent));
    const keyShown = await page.$$eval('#points-key .time-key-labels span', (ss) => ss.filter((s) => s.style.visibility !== 'hidden').length);
    if (keyShown < 2) fail(`the time key shows ${keyShown} labels`);
    if (key.length !== 5 || !/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} UTC$/.test(key[0])) fail(`the time key reads ${JSON.stringify(key)}`);
    await page.check('input[name=colour][value=status]');
    const status = await page.$eval('#points-key', (e) => e.textContent);
    if (!status.includes('result with status AllOK') || !status.includes('result with another status')) fail(`the status key reads ${status}`);
    await page.check('input[name=colour][value=time]');
    const spread = await page.evaluate(() => {
      const out = {};
      for (const id of ['points-xy', 'points-xz', 'points-yz']) {
        const c = document.getElementById(id);
        const d = c.getContext('2d').getImageData(60, 20, c.width - 75, c.height - 56).data;
        const w = c.width - 75;
        let top = Infinity, bottom = -1, left = Infinity, right = -1;
        for (let i = 0; i < d.length; i += 4) {
          if (d[i + 3] === 0 || (d[i] === d[i + 1] && d[i + 1] === d[i + 2])) continue;  // only coloured points
          const x = (i / 4) % w, y = Math.floor(i / 4 / w);
          top = Math.min(top, y); bottom = Math.max(bottom, y); left = Math.min(left, x); right = Math.max(right, x);
        }
        out[id] = [(bottom - top) / (c.height - 56), (right - left) / w];
      }
      return out;
    });
    for (const [id, [v, h]] of Object.entries(spread))
      if (mode === 'example' && !(v > 0.8 && h > 0.8)) fail(`the points of ${id} fill ${Math.round(v * 100)} % of its height, ${Math.round(h * 100)} % of its width`);
    if (mode === 'example') {
      const units = await page.evaluate(() => window.kestoReport.data.units);
      if (!/LengthUnit Millimeter/.test(units)) fail(`the session's units: ${units}`);
    }
  }
  if (mode === 'session') {
    // The far point is listed with a link to its frame.
    const odd = await page.$$eval('#points-odd-table tr', (trs) => trs.slice(1).map((tr) => [tr.children[3].textContent, tr.children[4].textContent, tr.querySelector('a') && tr.querySelector('a').dataset.frame]));
    if (!odd.some((r) => r[0] === '40' && r[1] === 'far' && r[2])) fail(`the far points listed: ${JSON.stringify(odd)}`);
    // So is the point of the record with a bad measurement status, by its status's name.
    const badRecord = lines.find((l) => l.fields && Array.isArray(l.fields.Results) && l.fields.Results.some((r) => r.MeasStatus && r.MeasStatus.value !== 0));
    const statusName = badRecord && badRecord.fields.Results.find((r) => r.MeasStatus.value !== 0).MeasStatus.name;
    if (!statusName || !odd.some((r) => r[1] === `record ${statusName}` && r[2] === String(badRecord.frame)))
      fail(`the bad record's point listed: ${JSON.stringify(odd)}, ${statusName}`);
  }
  // The screenshots show the timeline of the whole capture (the checks above
  // zoomed in on what they clicked).
  await page.evaluate(() => {
    const d = window.kestoReport.data;
    if (d.capture && d.capture.last_us > 0) window.kestoReport.timeline.show(d.capture.first_us, d.capture.last_us);
  });
  mkdirSync(viewsDir, { recursive: true });
  for (const view of ['overview', 'timeline', 'latency', 'measurements', 'tables'])
    await page.locator(`#${view}`).screenshot({ path: path.join(viewsDir, `${mode}-${view}.png`) });
} finally {
  await close();
}
finish(failures);
